// @vitest-environment jsdom
// The start asks the renderer for the operators of the page it opens on while
// the editor builds its frame: a held drawing task that never paints, taken
// over by the viewer's own drawing (which must start before the held one is
// cancelled, or the renderer drops the list), and dropped when nobody comes.
import { afterEach, describe, expect, it, vi } from "vitest";

interface FakeTask {
  promise: Promise<void>;
  cancel: () => void;
  onContinue?: (go: () => void) => void;
  annotationMode: number;
  cancelled: boolean;
}

// Each call of a page's `render`, in order, across pages.
const events: string[] = [];

function fakePage(name: string) {
  const tasks: FakeTask[] = [];
  return {
    name,
    tasks,
    getViewport: () => ({ width: 100, height: 100 }),
    render(params: { annotationMode: number }) {
      let reject!: (e: unknown) => void;
      const task: FakeTask = {
        promise: new Promise<void>((_, r) => (reject = r)),
        annotationMode: params.annotationMode,
        cancelled: false,
        cancel: () => {
          task.cancelled = true;
          events.push(`${name} cancel ${tasks.indexOf(task)}`);
          reject(Object.assign(new Error("cancelled"), { name: "RenderingCancelledException" }));
        },
      };
      tasks.push(task);
      events.push(`${name} render ${tasks.length - 1}`);
      return task;
    },
  };
}

const pages = [fakePage("p0"), fakePage("p1"), fakePage("p2")];
vi.mock("../src/core/loader", () => ({ getPageProxy: async (_pdf: unknown, index: number) => pages[index] }));

import type { PDFPageProxy } from "pdfjs-dist";
import { drawAhead, drawingAheadMs, drawFirstPageAhead, dropDrawingAhead } from "../src/core/renderer/drawingAhead";
import { pdfjsLib } from "../src/core/renderer/pdfjs";
import { saveFileView } from "../src/core/viewPrefs";
import { renderPageToCanvas } from "../src/editor/viewer/pageRender";
import { fakeSource, makeDoc } from "./support/docs";

const proxy = (i: number) => pages[i] as unknown as PDFPageProxy;
const source = fakeSource("src-a", [
  [600, 800],
  [600, 800],
  [600, 800],
]);
const doc = (path?: string) =>
  makeDoc(
    [0, 1, 2].map((i) => ({ kind: "src" as const, key: `p${i}`, srcId: source.id, srcIndex: i, rotation: 0 })),
    { sources: { [source.id]: source }, path },
  );

afterEach(() => {
  for (let i = 0; i < pages.length; i++) dropDrawingAhead(proxy(i));
  for (const p of pages) p.tasks.length = 0;
  events.length = 0;
  localStorage.clear();
  vi.useRealTimers();
});

describe("drawing the first page ahead", () => {
  it("holds one task in the viewer's mode that never paints; another page's takes its place", () => {
    drawAhead(proxy(0));
    drawAhead(proxy(0));
    expect(pages[0]!.tasks).toHaveLength(1);
    const [held] = pages[0]!.tasks;
    expect(held!.annotationMode).toBe(pdfjsLib.AnnotationMode.ENABLE_FORMS);
    const go = vi.fn();
    held!.onContinue!(go);
    expect(go).not.toHaveBeenCalled();

    drawAhead(proxy(1));
    expect(held!.cancelled).toBe(true);
    expect(pages[1]!.tasks[0]!.cancelled).toBe(false);
  });

  it("is taken over by the viewer's drawing of the page, which starts first", async () => {
    drawAhead(proxy(0));
    const d = doc();
    const canvas = document.createElement("canvas");
    void renderPageToCanvas(d, d.pages[0]!, canvas, 300, 1).promise.catch(() => {});
    await vi.waitFor(() => expect(events).toEqual(["p0 render 0", "p0 render 1", "p0 cancel 0"]));
    expect(pages[0]!.tasks[1]!.cancelled).toBe(false);
  });

  it("lets a held task go when no drawing takes it over", () => {
    vi.useFakeTimers();
    drawAhead(proxy(2));
    vi.advanceTimersByTime(drawingAheadMs - 1);
    expect(pages[2]!.tasks[0]!.cancelled).toBe(false);
    vi.advanceTimersByTime(1);
    expect(pages[2]!.tasks[0]!.cancelled).toBe(true);
  });

  it.each([
    { name: "a new file", path: undefined, remembered: null, page: "p0" },
    { name: "a file reopened on its third page", path: "/docs/a.pdf", remembered: 2, page: "p2" },
    { name: "a remembered page past the end", path: "/docs/a.pdf", remembered: 9, page: "p2" },
  ])("asks for the page $name opens on", async ({ path, remembered, page }) => {
    if (path && remembered !== null) saveFileView(path, { page: remembered, zoom: { mode: "width", value: 1 }, layout: "single" });
    await drawFirstPageAhead(doc(path));
    expect(events).toEqual([`${page} render 0`]);
  });
});
