// applyRedactions end to end in Node: the real build worker code, the real
// renderer drawing into @napi-rs/canvas, pdf-lib rebuilding the page. Two
// marked pages of three give one command that undoes completely; a run
// cancelled on its second page gives nothing and frees what it made.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createCanvas, type Canvas } from "@napi-rs/canvas";
import { PDFDocument, StandardFonts, degrees } from "pdf-lib";

import { buildFromJob, setExportWorkerFactory } from "../src/core/saving/exportClient";
import { loadSource } from "../src/core/loader";
import { pdfjsLib, pdfLoadOptions } from "../src/core/renderer/pdfjs";
import { setOcrPoolSize, setOcrWorkerFactory, terminateOcrWorker, type RecognitionWorker } from "../src/core/ocr";
import { applyRedactions, type RedactProgress } from "../src/editor/dialogs/redaction";
import type { OcrBlock } from "../src/model/text/ocrWords";
import { applyCommand } from "../src/model/history";
import type { Doc, PageRef, Source } from "../src/model/model";
import type { NoteObject, OcrWord, OverlayObject } from "../src/model/records";

// Every source loaded, so a test can see what a cancelled run made.
vi.mock("../src/core/loader", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/core/loader")>();
  return { ...real, loadSource: vi.fn(real.loadSource) };
});
// Every build asked of the worker, to see that the marked pages are built together.
vi.mock("../src/core/saving/exportClient", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/core/saving/exportClient")>();
  return { ...real, buildFromJob: vi.fn(real.buildFromJob) };
});
import { makeDoc, textEdit } from "./support/docs";
import { InProcessWorker } from "./support/fakeWorker";
import { keepsEverythingPdf } from "./support/rawPdf";

// Redaction draws into a page canvas and encodes it as a JPEG blob.
function pageCanvas(): Canvas & { toBlob: HTMLCanvasElement["toBlob"] } {
  const c = createCanvas(1, 1) as Canvas & { toBlob: HTMLCanvasElement["toBlob"] };
  c.toBlob = (done, type, quality) => {
    const encoded = type === "image/jpeg" ? c.encode("jpeg", Math.round((quality ?? 0.92) * 100)) : c.encode("png");
    void encoded.then((b) => done(new Blob([new Uint8Array(b)])));
  };
  return c;
}

beforeAll(() => {
  setExportWorkerFactory(() => new InProcessWorker() as unknown as Worker);
  vi.stubGlobal("document", { createElement: () => pageCanvas() });
});
afterAll(() => {
  setExportWorkerFactory(null);
  vi.unstubAllGlobals();
});

// Three pages, each with a line of its own text; the second is turned by 90 degrees.
async function threePages(): Promise<Uint8Array> {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  for (const [i, word] of ["ALPHA-11", "BRAVO-22", "CHARLIE-33"].entries()) {
    const page = pdf.addPage([300, 200]);
    page.drawText(`${word} keep`, { x: 40, y: 100, size: 20, font });
    if (i === 1) page.setRotation(degrees(90));
  }
  return pdf.save();
}

async function pageText(source: Source, index: number): Promise<string> {
  const content = await (await source.pdf.getPage(index + 1)).getTextContent();
  return content.items.map((it) => ("str" in it ? it.str : "")).join(" ").trim();
}

// The grey level of one point of a source's page, drawn at one pixel per point.
async function greyAt(source: Source, x: number, y: number): Promise<number> {
  const pdf = await pdfjsLib.getDocument({ ...pdfLoadOptions, data: source.bytes.slice() }).promise;
  try {
    const page = await pdf.getPage(1);
    const viewport = page.getViewport({ scale: 1 });
    const canvas = createCanvas(Math.round(viewport.width), Math.round(viewport.height));
    await page.render({ canvas: canvas as unknown as HTMLCanvasElement, viewport }).promise;
    const [r, g, b] = canvas.getContext("2d").getImageData(x, y, 1, 1).data;
    return (r! + g! + b!) / 3;
  } finally {
    await pdf.destroy();
  }
}

const mark = (id: string, x: number, y: number, width: number, height: number): OverlayObject =>
  ({ id, kind: "redact", x, y, width, height, rotation: 0, opacity: 1 }) as OverlayObject;
const note = (id: string, x: number, y: number): NoteObject =>
  ({ id, kind: "note", x, y, width: 20, height: 20, rotation: 0, opacity: 1, color: "#ffd54f", comment: { text: "look" } }) as unknown as NoteObject;

let sources: Source[] = [];
afterEach(async () => {
  for (const s of sources) await s.pdf.destroy().catch(() => {});
  sources = [];
});

async function markedDoc(): Promise<Doc> {
  const source = await loadSource(await threePages(), "three.pdf");
  sources.push(source);
  const pages: PageRef[] = [0, 1, 2].map((i) => ({ kind: "src", key: `p${i + 1}`, srcId: source.id, srcIndex: i, rotation: 0 }));
  const ocrWord: OcrWord = { text: "old", x0: 0, y0: 0, x1: 10, y1: 10, conf: 90, baseline: 9, size: 10, line: 0 };
  return makeDoc(pages, {
    title: "three.pdf",
    sources: { [source.id]: source },
    overlays: {
      // The secret words sit at page x 40..130, y 80..100 (y down).
      p1: [mark("m1", 38, 78, 100, 26), note("n1", 200, 20)],
      p2: [mark("m2", 38, 78, 110, 26)],
      p3: [note("n3", 10, 10)],
    },
    textEdits: { p1: [{ ...textEdit("t1"), fontFamily: "helvetica" }], p3: [textEdit("t3")] },
    ocrText: { p2: { words: [ocrWord], toPage: [1, 0, 0, 1, 0, 0] } },
    meta: { title: "Kept title" },
  });
}

describe("applyRedactions", () => {
  it("rebuilds two marked pages as pictures in one undoable command, leaving the third alone", async () => {
    const doc = await markedDoc();
    const steps: RedactProgress[] = [];
    vi.mocked(buildFromJob).mockClear();
    const command = (await applyRedactions(doc, { stripMeta: true, ocr: false, onProgress: (p) => steps.push(p) }))!;
    expect(command.label).toBe("Apply redactions (2 pages)");
    // One build of just the two marked pages, with their own objects only.
    expect(vi.mocked(buildFromJob).mock.calls.map(([job]) => [job.pages.map((p) => p.key), Object.keys(job.overlays ?? {})])).toEqual([
      [["p1", "p2"], []],
    ]);
    expect(steps.map((s) => `${s.n}/${s.total} ${s.step}`)).toEqual([
      "1/2 Preparing",
      "1/2 Burning out the marked areas",
      "1/2 Rebuilding the page",
      "2/2 Burning out the marked areas",
      "2/2 Rebuilding the page",
    ]);

    const after = applyCommand(doc, command);
    const [p1, p2, p3] = after.pages;
    expect(p3).toBe(doc.pages[2]);
    for (const [p, old] of [
      [p1!, doc.pages[0]!],
      [p2!, doc.pages[1]!],
    ] as const) {
      expect(p).toMatchObject({ kind: "src", key: old.key, srcIndex: 0, rotation: 0 });
      expect(p.kind === "src" && p.srcId).not.toBe(old.kind === "src" && old.srcId);
    }
    const redacted = [p1!, p2!].map((p) => after.sources[(p as { srcId: string }).srcId]!);
    sources.push(...redacted);
    expect(redacted.map((s) => s.name)).toEqual(["three.pdf (redacted)", "three.pdf (redacted)"]);
    // No text of the old pages survives, not even the words beside the boxes.
    expect(await pageText(redacted[0]!, 0)).toBe("");
    expect(await pageText(redacted[1]!, 0)).toBe("");
    // The turned page becomes an upright page of its shown size.
    expect(redacted.map((s) => [s.sizes[0]!.width, s.sizes[0]!.height, s.sizes[0]!.rotate])).toEqual([
      [300, 200, 0],
      [200, 300, 0],
    ]);
    // Black under the first mark; white paper away from it.
    expect(await greyAt(redacted[0]!, 80, 90)).toBeLessThan(20);
    expect(await greyAt(redacted[0]!, 250, 180)).toBeGreaterThan(235);

    expect(after.overlays).toEqual({ p1: [{ ...doc.overlays.p1![1], rotation: 0 }], p3: doc.overlays.p3 });
    expect(after.textEdits).toEqual({ p3: doc.textEdits.p3 });
    expect(after.ocrText).toEqual({});
    expect(after.meta).toEqual({ strip: true });

    const back = command.revert(after);
    expect(back.pages).toEqual(doc.pages);
    expect([back.overlays, back.textEdits, back.ocrText, back.meta]).toEqual([doc.overlays, doc.textEdits, doc.ocrText, doc.meta]);
  });

  it("a run cancelled on its second page rejects, builds no command and frees the page it finished", async () => {
    const doc = { ...(await markedDoc()) };
    doc.overlays = { ...doc.overlays, p3: [mark("m3", 38, 78, 120, 26)] };
    const controller = new AbortController();
    vi.mocked(loadSource).mockClear();
    const steps: string[] = [];
    const run = applyRedactions(doc, {
      stripMeta: false,
      ocr: false,
      signal: controller.signal,
      onProgress: (p) => {
        steps.push(`${p.n} ${p.step}`);
        if (p.n === 2) controller.abort();
      },
    });
    await expect(run).rejects.toMatchObject({ name: "AbortError", message: "Cancelled" });
    // The page under way runs to its end; the third is never started.
    expect(steps.at(-1)).toBe("2 Rebuilding the page");
    expect(steps.some((s) => s.startsWith("3 "))).toBe(false);
    const made = await Promise.all(vi.mocked(loadSource).mock.results.map((r) => r.value as Promise<Source>));
    // The pages made before the cancel are thrown away with their renderer documents.
    expect(made).toHaveLength(2);
    expect(made.map((s) => s.pdf.loadingTask.destroyed)).toEqual([true, true]);
    expect(doc.pages.every((p) => p.kind === "src" && p.srcId === sources[0]!.id)).toBe(true);
  });

  it("draws the page with the layers the file hides left hidden, and records the page it stands for", async () => {
    // Page 1 holds a red band over its lower half in a layer hidden by default.
    const source = await loadSource(keepsEverythingPdf(), "layers.pdf");
    sources.push(source);
    const pages: PageRef[] = [0, 1].map((i) => ({ kind: "src", key: `p${i + 1}`, srcId: source.id, srcIndex: i, rotation: 0 }));
    const doc = makeDoc(pages, { title: "layers.pdf", sources: { [source.id]: source }, overlays: { p1: [mark("m1", 10, 10, 30, 20)] } });
    expect(await greyAt(source, 100, 150), "the file hides the band").toBeGreaterThan(250);
    const after = applyCommand(doc, (await applyRedactions(doc, { stripMeta: false, ocr: false }))!);
    const page = after.pages[0]!;
    const rebuilt = after.sources[page.kind === "src" ? page.srcId : ""]!;
    sources.push(rebuilt);
    expect(await greyAt(rebuilt, 100, 150)).toBeGreaterThan(240);
    expect(rebuilt.rebuiltFrom).toEqual({ srcId: source.id, srcIndex: 0 });
  });

  it("builds nothing when no page is marked", async () => {
    const doc = await markedDoc();
    const unmarked = { ...doc, overlays: { p1: [note("n", 1, 1)] } };
    expect(await applyRedactions(unmarked, { stripMeta: true, ocr: true })).toBeNull();
  });

  describe("reading the pages back", () => {
    // What the fake recogniser reads on every page, in the 300-dpi picture's
    // pixels: one word under the first page's box (x 158..575, y 325..433)
    // and the rest well away from every box.
    let read: { text: string; bbox: [number, number, number, number] }[][] = [];
    let inFlight = 0;
    let most = 0;
    let calls = 0;
    let holdFirst = false;
    beforeEach(() => {
      inFlight = 0;
      most = 0;
      calls = 0;
      holdFirst = false;
      setOcrPoolSize(2);
      setOcrWorkerFactory(async () => {
        const worker: RecognitionWorker = {
          setParameters: async () => undefined,
          recognize: async () => {
            inFlight += 1;
            most = Math.max(most, inFlight);
            // The first page is held until a second one is read alongside, or long enough to tell it never is.
            if (calls++ === 0 && holdFirst) for (let i = 0; i < 300 && inFlight < 2; i++) await new Promise((r) => setTimeout(r, 10));
            inFlight -= 1;
            const blocks: OcrBlock[] = [
              {
                paragraphs: [
                  {
                    lines: read.map((line) => ({
                      bbox: { x0: 0, y0: Math.min(...line.map((w) => w.bbox[1])), x1: 1200, y1: Math.max(...line.map((w) => w.bbox[3])) },
                      words: line.map((w) => ({ text: w.text, confidence: 90, bbox: { x0: w.bbox[0], y0: w.bbox[1], x1: w.bbox[2], y1: w.bbox[3] } })),
                    })),
                  },
                ],
              },
            ];
            return { data: { blocks } };
          },
          terminate: async () => undefined,
        };
        return worker;
      });
    });
    afterEach(() => {
      terminateOcrWorker();
      setOcrPoolSize(null);
      setOcrWorkerFactory(null);
    });

    it("reads several pages at once through the recognition pool and keeps only the words beside the boxes", async () => {
      read = [
        [
          { text: "ALPHA-11", bbox: [170, 340, 400, 420] },
          { text: "spare", bbox: [700, 60, 860, 120] },
        ],
      ];
      const doc = { ...(await markedDoc()) };
      doc.overlays = { ...doc.overlays, p3: [...doc.overlays.p3!, mark("m3", 38, 78, 120, 26)] };
      const steps: RedactProgress[] = [];
      holdFirst = true;
      const command = (await applyRedactions(doc, { stripMeta: false, ocr: true, onProgress: (p) => steps.push(p) }))!;
      expect(most).toBe(2);
      const after = applyCommand(doc, command);
      const rebuilt = after.pages.map((p) => after.sources[(p as { srcId: string }).srcId]!);
      sources.push(...rebuilt);
      for (const s of rebuilt) expect(await pageText(s, 0)).toBe("spare");
      expect(steps.some((p) => p.step === "Reading the page back (OCR)")).toBe(true);
      // The bar never goes back, and the run ends on the last page.
      const fractions = steps.map((p) => p.fraction ?? 0);
      expect(fractions).toEqual([...fractions].sort((a, b) => a - b));
      expect(steps.at(-1)).toMatchObject({ n: 3, total: 3, step: "Rebuilding the page" });
    });

    it("fails when a marked search still finds the page read back, also where the read joins a hyphenated word", async () => {
      // "CHARLIE" read back in two pieces on two lines, well away from the box.
      read = [[{ text: "CHAR-", bbox: [700, 60, 860, 120] }], [{ text: "LIE", bbox: [700, 160, 800, 220] }]];
      const doc = await markedDoc();
      const find = { query: "charlie", matchCase: false, wholeWord: true, placed: 1 };
      doc.overlays = { p1: [{ ...mark("m1", 38, 78, 100, 26), find } as OverlayObject] };
      vi.mocked(loadSource).mockClear();
      await expect(applyRedactions(doc, { stripMeta: false, ocr: true })).rejects.toThrow(
        "Page 1 can still be searched for “charlie” after redaction. Cover what is left with the Redact tool, or apply without keeping the pages searchable.",
      );
      const made = await Promise.all(vi.mocked(loadSource).mock.results.map((r) => r.value as Promise<Source>));
      expect(made.map((s) => s.pdf.loadingTask.destroyed)).toEqual([true]);
      // A search whose marks the user thinned out (two placed, one left) keeps its other matches on purpose.
      const thinned = { ...doc, overlays: { p1: [{ ...mark("m1", 38, 78, 100, 26), find: { ...find, placed: 2 } } as OverlayObject] } };
      const kept = await applyRedactions(thinned, { stripMeta: false, ocr: true });
      sources.push(...Object.values(applyCommand(thinned, kept!).sources).filter((s) => !sources.includes(s)));
      // Read back without the word, the same marks apply.
      read = [[{ text: "other", bbox: [700, 60, 860, 120] }]];
      const command = await applyRedactions(doc, { stripMeta: false, ocr: true });
      expect(command?.label).toBe("Apply redactions");
      sources.push(...Object.values(applyCommand(doc, command!).sources).filter((s) => !sources.includes(s)));
    });
  });
});
