// @vitest-environment jsdom
// Drawing one page: the off-screen bitmap is freed however the render ends.
import { afterEach, describe, expect, it, vi } from "vitest";

const proxy = {
  getViewport: () => ({ width: 100, height: 100 }),
  render: vi.fn(),
};
vi.mock("../src/core/loader", () => ({ getPageProxy: async () => proxy }));

import { renderPageToCanvas } from "../src/editor/viewer/pageRender";
import { fakeSource, makeDoc } from "./support/docs";

const source = fakeSource("src-a", [[600, 800]]);
const doc = makeDoc([{ kind: "src", key: "p", srcId: source.id, srcIndex: 0, rotation: 0 }], {
  sources: { [source.id]: source },
});

// The canvases the renderer draws into, in creation order.
function offscreenCanvases(): HTMLCanvasElement[] {
  const made: HTMLCanvasElement[] = [];
  const create = document.createElement.bind(document);
  vi.spyOn(document, "createElement").mockImplementation(((tag: string) => {
    const el = create(tag);
    if (tag === "canvas") made.push(el as HTMLCanvasElement);
    return el;
  }) as typeof document.createElement);
  return made;
}

afterEach(() => vi.restoreAllMocks());

describe("renderPageToCanvas", () => {
  it.each([
    ["fails", () => Promise.reject(new Error("Bad XObject")), /Bad XObject/],
    ["is cancelled", () => Promise.reject(Object.assign(new Error("stop"), { name: "RenderingCancelledException" })), /stop/],
  ])("frees the off-screen canvas when the render %s, and leaves the shown one as it was", async (_name, outcome, error) => {
    const made = offscreenCanvases();
    proxy.render.mockImplementation(() => ({ promise: outcome(), cancel: () => {} }));
    const shown = document.createElement("canvas");
    shown.width = 30;
    shown.height = 40;
    await expect(renderPageToCanvas(doc, doc.pages[0]!, shown, 300, 1).promise).rejects.toThrow(error);
    const off = made.find((c) => c !== shown)!;
    expect(off).toBeDefined();
    expect([off.width, off.height]).toEqual([0, 0]);
    expect([shown.width, shown.height]).toEqual([30, 40]);
  });
});
