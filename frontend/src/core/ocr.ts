// Offline text recognition: one recognition worker for the whole front end,
// a queue that runs one job at a time, idle shutdown and cancellation; the
// rendering of a page for recognition; and the builder of searchable PDFs.
// The editor's dialog, redaction, the tools page and batch processing all
// recognise through `enqueueOcr`, so two recognitions never run at once.
import type { PDFPageProxy } from "pdfjs-dist";
import { PDFDocument } from "pdf-lib";

import { pageTransform, wordsFromBlocks, type OcrBlock } from "../model/ocrWords";
import type { Matrix } from "../model/geometry";
import type { OcrPageText, OcrWord } from "../model/records";
import { writeInvisibleText } from "../worker/invisibleText";
import { isAbortError } from "./abort";
import { pdfjsLib, pdfLoadOptions } from "./pdfjs";

export const ocrAssetBase = "/ocr/";
export const ocrWorkerPath = "/ocr/worker.min.js";
export const ocrCorePath = "/ocr/core/tesseract-core-simd-lstm.wasm.js";
export const ocrLangPath = "/ocr/lang";
export const ocrLanguage = "eng";
export const ocrLanguages: readonly { value: string; label: string }[] = [{ value: "eng", label: "English" }];
export const ocrDefaultDpi = 300;
/** The model stays loaded this long after a job, so following pages reuse it. */
export const ocrIdleMs = 60_000;
/** Longest side of a page rendered for recognition: bounds the canvas and the recogniser's memory. */
export const ocrMaxSide = 7000;

// ---- the recogniser, as far as it is used ----------------------------------------

export interface RecognitionWorker {
  setParameters(params: Record<string, string>): Promise<unknown>;
  recognize(
    image: unknown,
    options: Record<string, never>,
    output: { blocks: boolean; text: boolean },
  ): Promise<{ data: { blocks?: OcrBlock[] | null } }>;
  terminate(): Promise<unknown>;
}

export interface OcrLoggerMessage {
  status: string;
  progress: number;
}

/** Makes a ready worker; `logger` gets the recogniser's progress messages. */
export type OcrWorkerFactory = (
  logger: (m: OcrLoggerMessage) => void,
  errorHandler: (err: unknown) => void,
) => Promise<RecognitionWorker>;

const browserWorkerFactory: OcrWorkerFactory = async (logger, errorHandler) => {
  const { createWorker, OEM } = await import("tesseract.js");
  return createWorker(ocrLanguage, OEM.LSTM_ONLY, {
    workerPath: ocrWorkerPath,
    corePath: ocrCorePath,
    langPath: ocrLangPath,
    workerBlobURL: false,
    cacheMethod: "none",
    gzip: true,
    logger,
    errorHandler,
  }) as unknown as Promise<RecognitionWorker>;
};

let workerFactory: OcrWorkerFactory = browserWorkerFactory;

/** Tests hand in a recogniser of their own (the real one under Node, or a fake). */
export function setOcrWorkerFactory(factory: OcrWorkerFactory | null): void {
  workerFactory = factory ?? browserWorkerFactory;
}

// ---- canvases ---------------------------------------------------------------------

export interface OcrCanvas {
  width: number;
  height: number;
  getContext(id: "2d"): unknown;
}

export interface OcrCanvasKit {
  create(width: number, height: number): OcrCanvas;
  /** What the recogniser is given for a canvas. */
  image(canvas: OcrCanvas): Promise<unknown> | unknown;
}

const pageCanvasKit: OcrCanvasKit = {
  create(width, height) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  },
  image: (canvas) => canvas,
};

let canvasKit: OcrCanvasKit = pageCanvasKit;

export function setOcrCanvasKit(kit: OcrCanvasKit | null): void {
  canvasKit = kit ?? pageCanvasKit;
}

// ---- engine state -----------------------------------------------------------------

interface Engine {
  worker: Promise<RecognitionWorker> | null;
  dpi: number;
  tail: Promise<unknown>;
  progress: ((fraction: number) => void) | null;
  idle: ReturnType<typeof setTimeout> | null;
}

const engine: Engine = { worker: null, dpi: 0, tail: Promise.resolve(), progress: null, idle: null };

export function ocrCancelled(): Error {
  return new DOMException("OCR cancelled", "AbortError") as unknown as Error;
}

export { isAbortError };

function stopIdleTimer(): void {
  if (engine.idle !== null) clearTimeout(engine.idle);
  engine.idle = null;
}

function startIdleTimer(): void {
  stopIdleTimer();
  engine.idle = setTimeout(() => {
    engine.idle = null;
    terminateOcrWorker();
  }, ocrIdleMs);
}

export function ocrWorker(): Promise<RecognitionWorker> {
  if (engine.worker) return engine.worker;
  const made = (async () => {
    const worker = await workerFactory(
      (m) => {
        if (m.status === "recognizing text") engine.progress?.(m.progress);
      },
      (err) => console.error("[ocr]", err),
    );
    // Automatic page segmentation: scans hold columns, captions and tables.
    await worker.setParameters({ tessedit_pageseg_mode: "3" });
    engine.dpi = 0;
    return worker;
  })();
  engine.worker = made;
  made.catch(() => {
    // The next job tries again; a newer worker is left alone.
    if (engine.worker === made) engine.worker = null;
  });
  return made;
}

export function terminateOcrWorker(): void {
  stopIdleTimer();
  const pending = engine.worker;
  engine.worker = null;
  engine.dpi = 0;
  if (!pending) return;
  pending.then(
    (w) => w.terminate().catch(() => {}),
    () => {},
  );
}

/** Runs `job` once every earlier job has settled; one failure never blocks the next. */
export function enqueueOcr<T>(job: () => Promise<T>): Promise<T> {
  const run = engine.tail.then(job, job);
  engine.tail = run.catch(() => {});
  return run;
}

export interface RecognizeOptions {
  dpi?: number;
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
}

export function recognizeCanvas(canvas: OcrCanvas, options: RecognizeOptions = {}): Promise<OcrWord[]> {
  return enqueueOcr(async () => {
    const { signal } = options;
    if (signal?.aborted) throw ocrCancelled();
    let onAbort: (() => void) | null = null;
    try {
      stopIdleTimer();
      const worker = await ocrWorker();
      const dpi = Math.round(options.dpi ?? ocrDefaultDpi);
      if (dpi !== engine.dpi) {
        await worker.setParameters({ user_defined_dpi: String(dpi) });
        engine.dpi = dpi;
      }
      engine.progress = options.onProgress ?? null;
      const image = await canvasKit.image(canvas);
      const aborted = new Promise<never>((_, reject) => {
        onAbort = () => {
          // The worker is busy with the page: ending it is the only way to stop it.
          terminateOcrWorker();
          reject(ocrCancelled());
        };
        if (signal?.aborted) onAbort();
        else signal?.addEventListener("abort", onAbort, { once: true });
      });
      const recognition = worker.recognize(image, {}, { blocks: true, text: false });
      // A late answer of a terminated worker is of no interest.
      recognition.catch(() => {});
      const result = await Promise.race([recognition, aborted]);
      return wordsFromBlocks(result.data.blocks ?? []);
    } finally {
      if (onAbort) signal?.removeEventListener("abort", onAbort);
      engine.progress = null;
      startIdleTimer();
    }
  });
}

// ---- pages -------------------------------------------------------------------------

export interface OcrPageOptions extends RecognizeOptions {
  /** Total rotation to read the page at; the page's own when absent. */
  rotation?: number;
}

export interface OcrPageResult extends OcrPageText {
  toUser: Matrix;
  width: number;
  height: number;
}

/** The resolution that keeps the page's longest rendered side within the limit. */
export function limitedDpi(dpi: number, widthPt: number, heightPt: number): number {
  const longer = Math.max(widthPt, heightPt);
  return longer > 0 ? Math.min(dpi, (ocrMaxSide / longer) * 72) : dpi;
}

export async function ocrPage(page: PDFPageProxy, options: OcrPageOptions = {}): Promise<OcrPageResult> {
  const rotation = options.rotation ?? page.rotate;
  const unit = page.getViewport({ scale: 1, rotation });
  const dpi = limitedDpi(options.dpi ?? ocrDefaultDpi, unit.width, unit.height);
  const viewport = page.getViewport({ scale: dpi / 72, rotation });
  const canvas = canvasKit.create(Math.floor(viewport.width), Math.floor(viewport.height));
  try {
    if (options.signal?.aborted) throw ocrCancelled();
    await page.render({ canvas: canvas as HTMLCanvasElement, viewport, background: "#ffffff" }).promise;
    const words = await recognizeCanvas(canvas, { ...options, dpi });
    const { toUser, toPage } = pageTransform(viewport, page.view);
    return { words, toUser, toPage, width: canvas.width, height: canvas.height };
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

export async function pageHasText(page: PDFPageProxy): Promise<boolean> {
  const content = await page.getTextContent();
  return content.items.some((item) => "str" in item && typeof item.str === "string" && item.str.trim() !== "");
}

// ---- searchable PDFs ---------------------------------------------------------------

export interface OcrProgress {
  /** 1-based position in the list. */
  n: number;
  total: number;
  page: number;
  /** 0..1 over the whole run. */
  fraction: number;
}

export interface SearchableOptions {
  pages?: readonly number[];
  dpi?: number;
  skipText?: boolean;
  signal?: AbortSignal;
  onProgress?: (p: OcrProgress) => void;
}

export interface SearchableResult {
  bytes: Uint8Array;
  ocred: number;
  skipped: number;
  words: number;
}

export async function makeSearchablePdf(bytes: Uint8Array, options: SearchableOptions = {}): Promise<SearchableResult> {
  const task = pdfjsLib.getDocument({ ...pdfLoadOptions, data: bytes.slice() });
  try {
    const pdf = await task.promise;
    const out = await PDFDocument.load(bytes, { updateMetadata: false });
    const count = pdf.numPages;
    const list = (options.pages ?? Array.from({ length: count }, (_, i) => i)).filter(
      (i) => Number.isInteger(i) && i >= 0 && i < count,
    );
    const total = list.length;
    let ocred = 0;
    let skipped = 0;
    let words = 0;
    for (let pos = 0; pos < total; pos++) {
      if (options.signal?.aborted) throw ocrCancelled();
      const index = list[pos]!;
      const report = (d: number) =>
        options.onProgress?.({ n: pos + 1, total, page: index, fraction: (pos + d) / total });
      report(0);
      const page = await pdf.getPage(index + 1);
      try {
        if (options.skipText && (await pageHasText(page))) {
          skipped += 1;
          continue;
        }
        const result = await ocrPage(page, {
          dpi: options.dpi ?? ocrDefaultDpi,
          ...(options.signal ? { signal: options.signal } : {}),
          onProgress: report,
        });
        words += await writeInvisibleText(out, out.getPage(index), result.words, result.toUser);
        ocred += 1;
      } finally {
        page.cleanup();
      }
    }
    options.onProgress?.({ n: total, total, page: total > 0 ? list[total - 1]! : 0, fraction: 1 });
    const saved = ocred > 0 ? await out.save({ useObjectStreams: true }) : bytes;
    return { bytes: saved, ocred, skipped, words };
  } finally {
    void task.destroy().catch(() => {});
  }
}
