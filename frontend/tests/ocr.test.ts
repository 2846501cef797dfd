// The recognition engine with a fake recogniser: the queue, the pool of
// workers, cancellation, idle shutdown and resolution handling; pages read
// at once landing on their own pages; and the pure conversion of the
// recogniser's blocks into words, of a viewport into page matrices and of
// pixels into the recogniser's grey image.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PDFDocument } from "pdf-lib";
import { createCanvas } from "@napi-rs/canvas";

import {
  greyPgm,
  isAbortError,
  limitedDpi,
  makeSearchablePdf,
  ocrIdleMs,
  ocrPage,
  ocrPoolSize,
  ocrWorkerBytes,
  readInOrder,
  recognizeCanvas,
  setOcrCanvasKit,
  setOcrPoolSize,
  setOcrWorkerFactory,
  terminateOcrWorker,
  type OcrCanvas,
  type OcrLoggerMessage,
  type RecognitionWorker,
} from "../src/core/ocr";
import { applyMatrix } from "../src/model/geometry";
import { pageTransform, wordsFromBlocks, type OcrBlock } from "../src/model/text/ocrWords";

const box = (x0: number, y0: number, x1: number, y1: number) => ({ x0, y0, x1, y1 });

describe("wordsFromBlocks", () => {
  const blocks: OcrBlock[] = [
    {
      paragraphs: [
        {
          lines: [
            {
              // Baseline falls from 100 at x=0 to 110 at x=100.
              bbox: box(0, 70, 100, 110),
              baseline: { ...box(0, 100, 100, 110), has_baseline: true },
              words: [
                { text: " Hello ", confidence: 90, bbox: box(0, 80, 40, 104) },
                { text: "noise", confidence: 19.9, bbox: box(50, 80, 60, 104) },
                { text: "  ", confidence: 99, bbox: box(60, 80, 70, 104) },
                { text: "world", confidence: 20, bbox: box(60, 80, 100, 109) },
              ],
            },
            // Every word below the confidence floor: the line still counts.
            { bbox: box(0, 120, 100, 150), words: [{ text: "x", confidence: 5, bbox: box(0, 120, 10, 150) }] },
            {
              bbox: box(0, 160, 100, 180),
              baseline: { ...box(0, 179, 0, 179) },
              words: [{ text: "flat", confidence: 80, bbox: box(10, 160, 50, 178) }],
            },
            {
              bbox: box(0, 200, 100, 220),
              baseline: { ...box(0, 300, 100, 300) },
              words: [{ text: "far", confidence: 80, bbox: box(10, 200, 50, 219) }],
            },
            {
              bbox: box(0, 230, 100, 250),
              baseline: { ...box(0, 249, 100, 249), has_baseline: false },
              words: [{ text: "unset", confidence: 80, bbox: box(10, 230, 50, 248) }],
            },
          ],
        },
      ],
    },
  ];
  const words = wordsFromBlocks(blocks);

  it("keeps trimmed words at or above confidence 20 and counts every line", () => {
    expect(words.map((w) => [w.text, w.line])).toEqual([
      ["Hello", 0],
      ["world", 0],
      ["flat", 2],
      ["far", 3],
      ["unset", 4],
    ]);
  });

  it("interpolates the baseline at the word's centre and takes the larger height", () => {
    expect(words[0]).toMatchObject({ x0: 0, y0: 80, x1: 40, y1: 104, conf: 90, baseline: 102, size: 40 });
    expect(words[1]!.baseline).toBeCloseTo(108);
  });

  it.each([
    ["a vertical baseline", 2, 178],
    ["a baseline more than half a line below the box", 3, 219],
    ["a baseline marked as missing", 4, 248],
  ])("falls back to the box bottom for %s", (_name, at, bottom) => {
    expect(words[at]!.baseline).toBe(bottom);
  });

  it("takes an empty or missing result as no words", () => {
    expect(wordsFromBlocks(null)).toEqual([]);
    expect(wordsFromBlocks([{}])).toEqual([]);
  });
});

describe("pageTransform", () => {
  // A 200 x 100 point page with view box [10, 20, 210, 120], rendered at 2x, turned 90 degrees clockwise.
  const view = [10, 20, 210, 120];
  const viewport = {
    convertToPdfPoint(x: number, y: number) {
      // The canvas is 200 wide (page height) and 400 high (page width).
      return [10 + y / 2, 20 + x / 2];
    },
  };
  const { toUser, toPage } = pageTransform(viewport, view);

  it("maps canvas pixels to PDF user space", () => {
    expect(applyMatrix(toUser, 0, 0)).toEqual({ x: 10, y: 20 });
    expect(applyMatrix(toUser, 200, 400)).toEqual({ x: 210, y: 120 });
  });

  it("maps canvas pixels to page positions from the view box's top-left, y down", () => {
    expect(applyMatrix(toPage, 0, 0)).toEqual({ x: 0, y: 100 });
    expect(applyMatrix(toPage, 200, 0)).toEqual({ x: 0, y: 0 });
    expect(applyMatrix(toPage, 200, 400)).toEqual({ x: 200, y: 0 });
  });
});

it("limits the resolution so the longest side stays within 7000 pixels", () => {
  expect(limitedDpi(300, 2000, 1000)).toBe(252);
  expect(limitedDpi(300, 612, 792)).toBe(300);
});

// ---- the engine --------------------------------------------------------------------

interface FakeWorker extends RecognitionWorker {
  params: Record<string, string>[];
  calls: number;
  terminated: boolean;
  finish: (blocks?: OcrBlock[]) => void;
  fail: (err: unknown) => void;
}

let made: FakeWorker[] = [];
let creationFailures = 0;
// Lets a test keep the n-th worker (from 0) from being made until it says.
let holdCreation: (n: number) => Promise<void> | undefined = () => undefined;
let creations = 0;
let logger: ((m: OcrLoggerMessage) => void) | null = null;

const oneWord = (text: string): OcrBlock[] => [
  { paragraphs: [{ lines: [{ bbox: box(0, 0, 10, 10), words: [{ text, confidence: 90, bbox: box(0, 0, 10, 10) }] }] }] },
];

function fakeFactory() {
  return async (log: (m: OcrLoggerMessage) => void) => {
    await holdCreation(creations++);
    if (creationFailures > 0) {
      creationFailures -= 1;
      throw new Error("no core");
    }
    logger = log;
    let pending: { resolve: (v: { data: { blocks?: OcrBlock[] | null } }) => void; reject: (e: unknown) => void } | null = null;
    const worker: FakeWorker = {
      params: [],
      calls: 0,
      terminated: false,
      setParameters: async (p) => void worker.params.push(p),
      recognize: () =>
        new Promise((resolve, reject) => {
          worker.calls += 1;
          pending = { resolve, reject };
        }),
      terminate: async () => void (worker.terminated = true),
      finish: (blocks = oneWord("ok")) => pending?.resolve({ data: { blocks } }),
      fail: (err) => pending?.reject(err),
    };
    made.push(worker);
    return worker;
  };
}

const canvas = { width: 10, height: 10, getContext: () => null };
const settle = () => new Promise((r) => setTimeout(r, 0));
async function until(test: () => boolean, ms = 0) {
  // With a time, for work the renderer does on its own clock.
  const end = Date.now() + ms;
  for (let i = 0; (i < 100 || Date.now() < end) && !test(); i++) await (i < 100 ? settle() : new Promise((r) => setTimeout(r, 10)));
  expect(test()).toBe(true);
}

describe("the recognition engine", () => {
  beforeEach(() => {
    made = [];
    creationFailures = 0;
    creations = 0;
    holdCreation = () => undefined;
    setOcrPoolSize(1);
    setOcrWorkerFactory(fakeFactory());
    setOcrCanvasKit({ create: () => canvas, image: (c) => c });
  });
  afterEach(() => {
    terminateOcrWorker();
    setOcrPoolSize(null);
    setOcrWorkerFactory(null);
    setOcrCanvasKit(null);
    vi.useRealTimers();
  });

  it("runs one job at a time, in call order, and a failure doesn't block the next", async () => {
    const first = recognizeCanvas(canvas);
    const second = recognizeCanvas(canvas, { dpi: 150 });
    await until(() => made.length === 1 && made[0]!.params.length === 2);
    // The second waits: one worker, one recognition running.
    expect(made[0]!.params).toEqual([{ tessedit_pageseg_mode: "3" }, { user_defined_dpi: "300" }]);
    made[0]!.fail(new Error("bad image"));
    await expect(first).rejects.toThrow("bad image");
    await until(() => made[0]!.calls === 2);
    expect(made[0]!.params[2]).toEqual({ user_defined_dpi: "150" });
    made[0]!.finish(oneWord("two"));
    expect((await second).map((w) => w.text)).toEqual(["two"]);
    expect(made).toHaveLength(1);
  });

  it("sends the resolution only when it changes", async () => {
    const a = recognizeCanvas(canvas);
    await until(() => made[0]?.params.length === 2);
    made[0]!.finish();
    await a;
    const b = recognizeCanvas(canvas);
    await until(() => made[0]!.calls === 2);
    made[0]!.finish();
    await b;
    expect(made[0]!.params).toHaveLength(2);
  });

  it("passes the recogniser's progress to the running job only", async () => {
    const seen: number[] = [];
    const job = recognizeCanvas(canvas, { onProgress: (f) => seen.push(f) });
    await until(() => made[0]?.params.length === 2);
    logger!({ status: "loading language traineddata", progress: 0.5 });
    logger!({ status: "recognizing text", progress: 0.25 });
    made[0]!.finish();
    await job;
    logger!({ status: "recognizing text", progress: 0.75 });
    expect(seen).toEqual([0.25]);
  });

  it("fails a job cancelled before its turn without making a worker", async () => {
    const controller = new AbortController();
    controller.abort();
    const err = await recognizeCanvas(canvas, { signal: controller.signal }).catch((e) => e);
    expect(isAbortError(err)).toBe(true);
    expect((err as Error).message).toBe("OCR cancelled");
    expect(made).toHaveLength(0);
  });

  it("a job or page cancelled before its turn fails at once while every worker is busy, and draws nothing", async () => {
    const busy = recognizeCanvas(canvas);
    await until(() => made[0]?.calls === 1);
    const controller = new AbortController();
    controller.abort();
    const { page } = fakePage();
    const pageRead = readPage(page, controller.signal).catch((e) => e);
    const job = recognizeCanvas(canvas, { signal: controller.signal }).catch((e) => e);
    await settle();
    // Neither waits for the busy worker to finish.
    for (const err of [await job, await pageRead]) expect(isAbortError(err)).toBe(true);
    expect(page.renders).toBe(0);
    made[0]!.finish(oneWord("busy"));
    expect((await busy)[0]!.text).toBe("busy");
    expect(made).toHaveLength(1);
  });

  it("a cancel during recognition ends the worker; the next job makes a new one and sets its resolution again", async () => {
    const controller = new AbortController();
    const job = recognizeCanvas(canvas, { signal: controller.signal });
    await until(() => made[0]?.params.length === 2);
    controller.abort();
    const err = await job.catch((e) => e);
    expect(isAbortError(err)).toBe(true);
    await until(() => made[0]!.terminated);
    // The terminated worker's late answer changes nothing.
    made[0]!.finish();
    const next = recognizeCanvas(canvas);
    await until(() => made.length === 2 && made[1]!.params.length === 2);
    expect(made[1]!.params[1]).toEqual({ user_defined_dpi: "300" });
    made[1]!.finish(oneWord("again"));
    expect((await next)[0]!.text).toBe("again");
  });

  it("a worker that can't be made fails its job; the next job tries again", async () => {
    creationFailures = 1;
    await expect(recognizeCanvas(canvas)).rejects.toThrow("no core");
    const job = recognizeCanvas(canvas);
    await until(() => made.length === 1 && made[0]!.params.length === 2);
    made[0]!.finish();
    await expect(job).resolves.toHaveLength(1);
  });

  it("ends the worker after a minute without a job, and not while jobs follow", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let calls = 0;
    const run = async () => {
      const job = recognizeCanvas(canvas);
      calls += 1;
      for (let i = 0; i < 200 && (made[0]?.calls ?? 0) < calls; i++) await Promise.resolve();
      made[0]!.finish();
      await job;
    };
    await run();
    await vi.advanceTimersByTimeAsync(ocrIdleMs - 1000);
    await run();
    await vi.advanceTimersByTimeAsync(ocrIdleMs - 1000);
    expect(made[0]!.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(made[0]!.terminated).toBe(true);
    expect(made).toHaveLength(1);
  });

  it("a pool of two reads two canvases at once, each with its own progress; a cancel ends only its own worker", async () => {
    setOcrPoolSize(2);
    const seen: [string, number][] = [];
    const controller = new AbortController();
    const a = recognizeCanvas(canvas, { signal: controller.signal, onProgress: (f) => seen.push(["a", f]) });
    const b = recognizeCanvas(canvas, { onProgress: (f) => seen.push(["b", f]) });
    const c = recognizeCanvas(canvas);
    await until(() => made.length === 2 && made.every((w) => w.calls === 1));
    // Each worker was set up once, with its own resolution.
    expect(made.map((w) => w.params)).toEqual([
      [{ tessedit_pageseg_mode: "3" }, { user_defined_dpi: "300" }],
      [{ tessedit_pageseg_mode: "3" }, { user_defined_dpi: "300" }],
    ]);
    made[1]!.finish(oneWord("bee"));
    expect((await b)[0]!.text).toBe("bee");
    // The third waited for a free worker and takes the one that finished.
    await until(() => made[1]!.calls === 2);
    controller.abort();
    expect(isAbortError(await a.catch((e) => e))).toBe(true);
    await until(() => made[0]!.terminated);
    expect(made[1]!.terminated).toBe(false);
    made[1]!.finish(oneWord("sea"));
    expect((await c)[0]!.text).toBe("sea");
    expect(made).toHaveLength(2);
  });

  // A page of 72 x 72 points whose drawing ends when the test says.
  function fakePage() {
    let draw!: () => void;
    const drawn = new Promise<void>((r) => (draw = r));
    const page = {
      rotate: 0,
      view: [0, 0, 72, 72],
      renders: 0,
      getViewport: ({ scale }: { scale: number }) => ({
        width: 72 * scale,
        height: 72 * scale,
        convertToPdfPoint: (x: number, y: number) => [x / scale, 72 - y / scale],
      }),
      render: () => {
        page.renders += 1;
        return { promise: drawn };
      },
    };
    return { page, draw };
  }
  const readPage = (page: unknown, signal?: AbortSignal) =>
    ocrPage(page as Parameters<typeof ocrPage>[0], { layers: Promise.resolve(null as never), signal });

  it("a page's worker starts while the page is drawn, not after", async () => {
    const { page, draw } = fakePage();
    const read = readPage(page);
    await until(() => page.renders === 1 && made.length === 1);
    // The engine is up before the drawing ends, and is handed the page as soon as it does.
    expect(made[0]!.calls).toBe(0);
    draw();
    await until(() => made[0]!.calls === 1);
    made[0]!.finish(oneWord("page"));
    expect((await read).words.map((w) => w.text)).toEqual(["page"]);
  });

  it("a page waits for a free worker before it is drawn, so no picture waits in memory", async () => {
    const busy = recognizeCanvas(canvas);
    await until(() => made[0]?.calls === 1);
    const { page, draw } = fakePage();
    const read = readPage(page);
    await settle();
    await settle();
    expect(page.renders).toBe(0);
    made[0]!.finish(oneWord("first"));
    await busy;
    await until(() => page.renders === 1);
    draw();
    await until(() => made[0]!.calls === 2);
    made[0]!.finish(oneWord("second"));
    expect((await read).words.map((w) => w.text)).toEqual(["second"]);
    expect(made).toHaveLength(1);
  });

  it("a page that can't be drawn gives its worker back", async () => {
    const page = { ...fakePage().page, render: () => ({ promise: Promise.reject(new Error("bad page")) }) };
    await expect(readPage(page)).rejects.toThrow("bad page");
    const next = recognizeCanvas(canvas);
    await until(() => made[0]?.calls === 1);
    made[0]!.finish(oneWord("next"));
    expect((await next)[0]!.text).toBe("next");
  });

  it("a cancelled run reports no progress once it has failed, though a page in another worker ends later", async () => {
    setOcrPoolSize(2);
    setOcrCanvasKit({ create: (w, h) => createCanvas(w, h) as unknown as OcrCanvas, image: () => new Uint8Array(1) });
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    holdCreation = (n) => (n === 1 ? held : undefined);
    const doc = await PDFDocument.create();
    doc.addPage([72, 72]);
    doc.addPage([72, 72]);
    const controller = new AbortController();
    const seen: number[] = [];
    const run = makeSearchablePdf(await doc.save(), { signal: controller.signal, onProgress: (p) => seen.push(p.fraction) });
    await until(() => made[0]?.calls === 1, 5000);
    controller.abort();
    expect(isAbortError(await run.catch((e) => e))).toBe(true);
    const reported = seen.length;
    // The second page's worker comes up only now, and its page ends then.
    release();
    await until(() => made.length === 2 && made[1]!.params.length === 2);
    for (let i = 0; i < 5; i++) await settle();
    expect(seen.length).toBe(reported);
    // It never read the cancelled page, and stays for the next job.
    expect(made[1]!.calls).toBe(0);
    expect(made[1]!.terminated).toBe(false);
  });

  it("a job cancelled while it waits for a worker leaves the queue", async () => {
    const first = recognizeCanvas(canvas);
    const controller = new AbortController();
    const waiting = recognizeCanvas(canvas, { signal: controller.signal });
    const after = recognizeCanvas(canvas);
    await until(() => made[0]?.calls === 1);
    controller.abort();
    expect(isAbortError(await waiting.catch((e) => e))).toBe(true);
    made[0]!.finish(oneWord("one"));
    await first;
    await until(() => made[0]!.calls === 2);
    made[0]!.finish(oneWord("three"));
    expect((await after)[0]!.text).toBe("three");
    expect(made[0]!.terminated).toBe(false);
  });
});

describe("reading pages at once", () => {
  afterEach(() => setOcrPoolSize(null));

  const later = <T,>() => {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
    return { promise, resolve, reject };
  };

  it("keeps as many pages in flight as the pool has workers and applies them in page order", async () => {
    setOcrPoolSize(2);
    const reads = [later<string>(), later<string>(), later<string>()];
    const started: number[] = [];
    const applied: string[] = [];
    const run = readInOrder(
      [0, 1, 2],
      (i) => (started.push(i), reads[i]!.promise),
      (o, i) => void applied.push("error" in o ? `${i}:${(o.error as Error).message}` : `${i}:${o.value}`),
    );
    await until(() => started.length === 2);
    reads[1]!.resolve("b");
    await settle();
    // The second is done but waits for the first; the third waits for a place.
    expect(applied).toEqual([]);
    expect(started).toEqual([0, 1]);
    reads[0]!.reject(new Error("unreadable"));
    await until(() => started.length === 3);
    reads[2]!.resolve("c");
    await run;
    expect(applied).toEqual(["0:unreadable", "1:b", "2:c"]);
  });

  it("a cancel stops the run with the cancellation, applying nothing further", async () => {
    setOcrPoolSize(3);
    const controller = new AbortController();
    const applied: number[] = [];
    const run = readInOrder(
      [0, 1, 2],
      (i) => (i === 1 ? Promise.reject(new DOMException("OCR cancelled", "AbortError")) : Promise.resolve(i)),
      (_o, i) => void applied.push(i),
      controller.signal,
    );
    const err = await run.catch((e) => e);
    expect(isAbortError(err)).toBe(true);
    expect(applied).toEqual([0]);
  });
});

it.each([
  ["eight cores", 8, undefined, 7],
  ["one core", 1, undefined, 1],
  ["two cores", 2, undefined, 1],
  ["a large machine", 64, undefined, 8],
  ["memory for three workers", 8, 6 * ocrWorkerBytes + 1, 3],
  ["too little memory for even one", 8, ocrWorkerBytes, 1],
])("sizes the pool for %s", (_name, cores, memory, size) => {
  expect(ocrPoolSize(cores, memory)).toBe(size);
});

it("turns RGBA pixels into an 8-bit grey PGM", () => {
  const rgba = new Uint8Array([255, 255, 255, 255, 0, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 128, 128, 128, 0]);
  const pgm = greyPgm(rgba, 3, 2);
  const head = "P5\n3 2\n255\n";
  expect(new TextDecoder().decode(pgm.subarray(0, head.length))).toBe(head);
  expect([...pgm.subarray(head.length)]).toEqual([255, 0, 76, 149, 28, 128]);
});
