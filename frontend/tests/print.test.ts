// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const built: { overlays: unknown }[] = [];
let rendered = 0;
let started = 0;
// Each test may hold a page's drawing until it says so.
let hold: Promise<void> = Promise.resolve();

// The host's print: pending until the test ends it (or an afterprint does).
let printReply: Promise<boolean>;
const printPage = vi.fn((_setup: unknown) => printReply);
// Each page's size in points as the renderer shows it (turned pages included).
let pageSizes: [number, number][] = [];
vi.mock("../src/core/host", () => ({ printPage: (setup: unknown) => printPage(setup), errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)) }));
vi.mock("../src/core/saving/savePipeline", () => ({
  exportSession: vi.fn(async (doc: { overlays: unknown }) => {
    built.push({ overlays: doc.overlays });
    return new Uint8Array([1, 2, 3]);
  }),
}));
vi.mock("../src/core/renderer/pdfjs", () => ({
  pdfLoadOptions: {},
  defaultLayers: async () => ({}),
  pdfjsLib: {
    AnnotationMode: { ENABLE_STORAGE: 3 },
    getDocument: vi.fn(() => {
      const pdf = {
        numPages: pageSizes.length,
        getPage: async (n: number) => ({
          getViewport: ({ scale }: { scale: number }) => ({ width: pageSizes[n - 1]![0] * scale, height: pageSizes[n - 1]![1] * scale }),
          render: () => ({
            promise: (started++, hold).then(() => {
              rendered++;
            }),
          }),
          cleanup: () => {},
        }),
      };
      return { promise: Promise.resolve(pdf), destroy: vi.fn(async () => {}) };
    }),
  },
}));

import { printBitmapScale, printCancelledText, printRenderErrorText, printScale, printSession, printSheets } from "../src/editor/dialogs/printSession";
import { printPageList } from "../src/editor/dialogs/PrintDialog";
import { presentationKey } from "../src/editor/viewer/PresentationView";
import { maxBitmapPixels } from "../src/editor/viewer/pageRender";
import { printDoc } from "../src/model/printDoc";
import type { OverlayObject } from "../src/model/records";
import { blankPage, makeDoc } from "./support/docs";
import { oneOfEach, textObj } from "./support/objects";

let blobs: (Blob | null)[];
beforeEach(() => {
  built.length = 0;
  rendered = 0;
  started = 0;
  hold = Promise.resolve();
  pageSizes = [
    [612, 792],
    [612, 792],
  ];
  blobs = [];
  HTMLCanvasElement.prototype.toBlob = function (cb: BlobCallback) {
    cb(blobs.length ? blobs.shift()! : new Blob([new Uint8Array([137, 80])], { type: "image/png" }));
  };
  HTMLImageElement.prototype.decode = () => Promise.resolve();
  URL.createObjectURL = vi.fn(() => `blob:${Math.random()}`);
  URL.revokeObjectURL = vi.fn();
  printPage.mockClear();
  printReply = new Promise(() => {});
});
afterEach(() => {
  document.body.innerHTML = "";
  document.body.className = "";
});

const doc = () => makeDoc([blankPage("p1"), blankPage("p2")], { overlays: { p1: [textObj("t")] } });
const afterprint = () => window.dispatchEvent(new Event("afterprint"));
const roots = () => document.querySelectorAll("#print-root");
const until = (test: () => boolean) => vi.waitFor(() => expect(test()).toBe(true));

describe("printSession", () => {
  it("prints one sheet per listed page, repeats too, then cleans up after afterprint", async () => {
    const progress: [number, number][] = [];
    const run = printSession(doc(), { pages: [0, 0], annotations: true, fit: false, onProgress: (d, t) => progress.push([d, t]) });
    await until(() => printPage.mock.calls.length === 1);
    const root = document.getElementById("print-root")!;
    expect(root.className).toBe("print-actual");
    expect(root.querySelectorAll(".print-sheet img")).toHaveLength(2);
    // Actual size: the sheet's image keeps the page's size in points.
    expect(root.querySelector("img")!.style.width).toBe("612pt");
    expect(document.body.classList.contains("printing")).toBe(true);
    expect(progress).toEqual([[1, 2], [2, 2]]);

    afterprint();
    await run;
    expect(roots()).toHaveLength(0);
    expect(document.body.classList.contains("printing")).toBe(false);
    expect(URL.revokeObjectURL).toHaveBeenCalledTimes(2);
  });

  it("sets the chosen pages at their page numbers and asks the system dialog for that range on the document's paper", async () => {
    pageSizes = [
      [612, 792],
      [792, 612],
      [612, 792],
      [612, 792],
    ];
    const letter = makeDoc([blankPage("p1"), blankPage("p2"), blankPage("p3"), blankPage("p4")]);
    const progress: [number, number][] = [];
    const run = printSession(letter, { pages: [1, 2], annotations: true, fit: true, onProgress: (d, t) => progress.push([d, t]) });
    await until(() => printPage.mock.calls.length === 1);
    // The first printed page is a Letter page turned on its side.
    expect(printPage).toHaveBeenCalledWith({ ranges: [[2, 3]], width: 792, height: 612 });
    // Sheets of that paper, a little short of it so none spills onto a second page.
    const root = document.getElementById("print-root")!;
    expect([root.style.getPropertyValue("--sheet-width"), root.style.getPropertyValue("--sheet-height")]).toEqual(["792pt", "610pt"]);
    const sheets = [...document.querySelectorAll("#print-root > .print-sheet")];
    expect(sheets.map((s) => s.querySelectorAll("img").length)).toEqual([0, 1, 1]);
    expect(rendered).toBe(2);
    expect(progress).toEqual([[1, 2], [2, 2]]);
    afterprint();
    await run;

    // Every page in order: every sheet, nothing to pick.
    const all = printSession(letter, { pages: [0, 1, 2, 3], annotations: true, fit: true });
    await until(() => printPage.mock.calls.length === 2);
    expect(printPage.mock.calls[1]![0]).toEqual({ width: 612, height: 792 });
    afterprint();
    await all;
  });

  it("builds the document without added objects when they are left out", async () => {
    const run = printSession(doc(), { pages: [0], annotations: false, fit: true });
    await until(() => printPage.mock.calls.length === 1);
    expect(document.getElementById("print-root")!.className).toBe("print-fit");
    afterprint();
    await run;
    expect(built[0]!.overlays).toEqual({ p1: [] });
  });

  it("stops before the next page once cancelled, leaving nothing behind", async () => {
    const controller = new AbortController();
    let release!: () => void;
    hold = new Promise((r) => (release = r));
    const run = printSession(doc(), { pages: [0, 1, 0, 1, 0], annotations: true, fit: true, signal: controller.signal });
    // Cancelled while the first page is being drawn.
    await until(() => started === 1);
    controller.abort();
    release();
    await expect(run).rejects.toMatchObject({ name: "AbortError", message: printCancelledText });
    expect(rendered).toBe(1);
    expect(roots()).toHaveLength(0);
    expect(printPage).not.toHaveBeenCalled();
  });

  it("fails when a page can't be encoded, and cleans up", async () => {
    blobs = [null];
    await expect(printSession(doc(), { pages: [0], annotations: true, fit: true })).rejects.toThrow(printRenderErrorText);
    expect(roots()).toHaveLength(0);
  });

  it("a newer print ends an older one's wait, and the older clean-up leaves the newer root alone", async () => {
    const first = printSession(doc(), { pages: [0], annotations: true, fit: true });
    await until(() => printPage.mock.calls.length === 1);
    const firstRoot = document.getElementById("print-root");

    const second = printSession(doc(), { pages: [1, 1], annotations: true, fit: false });
    await first;
    expect(firstRoot!.isConnected).toBe(false);
    await until(() => printPage.mock.calls.length === 2);
    expect(roots()).toHaveLength(1);
    expect(document.getElementById("print-root")!.querySelectorAll("img")).toHaveLength(2);
    expect(document.body.classList.contains("printing")).toBe(true);

    afterprint();
    await second;
    expect(roots()).toHaveLength(0);
    expect(document.body.classList.contains("printing")).toBe(false);
  });

  it("cleans up once the host's print operation is over, and passes on its failure", async () => {
    let end!: (printed: boolean) => void;
    printReply = new Promise((r) => (end = r));
    const run = printSession(doc(), { pages: [0], annotations: true, fit: true });
    await until(() => printPage.mock.calls.length === 1);
    end(true);
    await run;
    expect(roots()).toHaveLength(0);

    printReply = Promise.reject(new Error("The printer is out of paper."));
    await expect(printSession(doc(), { pages: [0], annotations: true, fit: true })).rejects.toThrow("The printer is out of paper.");
    expect(roots()).toHaveLength(0);
    expect(document.body.classList.contains("printing")).toBe(false);
  });

  it("draws at 200 dpi, less for a page too large for one bitmap", () => {
    expect(printBitmapScale(612, 792)).toBe(printScale);
    const big = printBitmapScale(2384, 3370); // A0
    expect(2384 * big * 3370 * big).toBeCloseTo(maxBitmapPixels, -2);
    expect(big).toBeLessThan(printScale);
  });
});

describe("the printed sheets", () => {
  it.each([
    { pages: [1, 2], count: 5, slots: [null, 1, 2], ranges: [[2, 3]] },
    { pages: [0, 2, 3, 6], count: 10, slots: [0, null, 2, 3, null, null, 6], ranges: [[1, 1], [3, 4], [7, 7]] },
    { pages: [4], count: 5, slots: [null, null, null, null, 4], ranges: [[5, 5]] },
    { pages: [0, 1, 2], count: 10, slots: [0, 1, 2], ranges: [[1, 3]] },
    // All of them, or an order no range can give: the sheets follow the list.
    { pages: [0, 1, 2, 3, 4], count: 5, slots: [0, 1, 2, 3, 4], ranges: undefined },
    { pages: [0, 0], count: 5, slots: [0, 0], ranges: undefined },
    { pages: [2, 1, 0], count: 5, slots: [2, 1, 0], ranges: undefined },
  ])("$pages of $count", ({ pages, count, slots, ranges }) => {
    expect(printSheets(pages, count)).toEqual(ranges ? { slots, ranges } : { slots });
  });
});

describe("the printed document", () => {
  it("keeps the added objects only when asked, and prints redaction marks as black boxes on top", () => {
    const source = makeDoc([blankPage("p1")], { overlays: { p1: oneOfEach } });
    const boxes = (d: ReturnType<typeof printDoc>) => d.overlays.p1!.filter((o) => o.kind === "whiteout" && o.color === "#000000");
    const without = printDoc(source, false);
    expect(without.overlays.p1!.map((o) => o.kind)).toEqual(["whiteout"]);
    expect(boxes(without)[0]).toMatchObject({ x: 0, y: 0, width: 50, height: 10, opacity: 1 });

    const withAll = printDoc(source, true).overlays.p1!;
    expect(withAll.some((o: OverlayObject) => o.kind === "redact")).toBe(false);
    expect(withAll).toHaveLength(oneOfEach.length);
    expect(withAll.at(-1)).toMatchObject({ kind: "whiteout", color: "#000000" });
    // The document itself stays as it was.
    expect(source.overlays.p1).toBe(oneOfEach);
    // Retyped text and page decorations are the page's own content: they print either way.
    const edits = { p1: [] };
    const decorated = { ...source, textEdits: edits, decorations: { marker: 1 } as unknown as typeof source.decorations };
    expect(printDoc(decorated, false)).toMatchObject({ textEdits: edits, decorations: { marker: 1 } });
  });
});

describe("the print dialog's page list", () => {
  it.each([
    { which: "all" as const, custom: "", want: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], message: null },
    { which: "current" as const, custom: "", want: [9], message: null },
    { which: "custom" as const, custom: "1,1", want: [0, 0], message: null },
    { which: "custom" as const, custom: "3-1; 5", want: [2, 1, 0, 4], message: null },
    { which: "custom" as const, custom: "-", want: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], message: null },
    { which: "custom" as const, custom: "  ", want: [], message: "Enter pages, like 1-3,7." },
    { which: "custom" as const, custom: ",;", want: [], message: "Enter at least one page range, like 1-3,5." },
    { which: "custom" as const, custom: "11", want: [], message: '"11" is outside 1-10.' },
    { which: "custom" as const, custom: "a", want: [], message: '"a" isn\'t a page range.' },
  ])("$which $custom", ({ which, custom, want, message }) => {
    // The current page past the end is the last page.
    expect(printPageList(which, custom, 10, 12)).toEqual({ pages: want, message });
  });
});

describe("the presentation's keys", () => {
  it.each([
    { key: "End", at: 2, want: 9 },
    { key: " ", at: 9, want: 9 },
    { key: "ArrowRight", at: 2, want: 3 },
    { key: "n", at: 2, want: 3 },
    { key: "PageUp", at: 2, want: 1 },
    { key: "Backspace", at: 0, want: 0 },
    { key: "Home", at: 5, want: 0 },
    { key: "Escape", at: 5, want: "exit" as const },
    { key: "F5", at: 5, want: "exit" as const },
    { key: "x", at: 5, want: null },
  ])("$key on page $at", ({ key, at, want }) => {
    expect(presentationKey(key, at, 10)).toBe(want);
  });
});
