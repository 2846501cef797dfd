// Offline text recognition: a pool of recognition workers sized to the
// machine, each reading whole pages, with idle shutdown and cancellation; the
// rendering of a page for recognition; and the builder of searchable PDFs.
// The editor's dialog, redaction, the tools page and batch processing all
// recognise through `recognizeCanvas`, so together they never start more
// workers than the pool holds.
import type { PDFPageProxy } from "pdfjs-dist";
import type { OptionalContentConfig } from "pdfjs-dist/types/src/display/optional_content_config";
import { PDFDocument } from "pdf-lib";

import { pageTransform, wordsFromBlocks, type OcrBlock } from "../model/text/ocrWords";
import type { Matrix } from "../model/geometry";
import type { OcrPageText, OcrWord } from "../model/records";
import { writeInvisibleText } from "../worker/invisibleText";
import { isAbortError } from "./abort";
import { defaultLayers, pdfjsLib, pdfLoadOptions } from "./renderer/pdfjs";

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

/** The canvas's 2D context, asked for pixels kept in memory: the first ask fixes how it is backed. */
function readableContext(canvas: OcrCanvas): unknown {
  return (canvas.getContext as (id: "2d", attributes: { willReadFrequently: boolean }) => unknown).call(canvas, "2d", {
    willReadFrequently: true,
  });
}

export interface OcrCanvasKit {
  create(width: number, height: number): OcrCanvas;
  /** What the recogniser is given for a canvas. */
  image(canvas: OcrCanvas): Promise<unknown> | unknown;
}

interface PixelContext {
  getImageData(x: number, y: number, w: number, h: number): { data: Uint8ClampedArray | Uint8Array };
}

/**
 * An 8-bit grey PGM of RGBA pixels. The recogniser reads it as it is, where a
 * canvas would be encoded to PNG on the page and decoded again in the worker,
 * at four times the bytes to copy; it thresholds grey itself.
 */
export function greyPgm(rgba: Uint8ClampedArray | Uint8Array, width: number, height: number): Uint8Array {
  const head = new TextEncoder().encode(`P5\n${width} ${height}\n255\n`);
  const out = new Uint8Array(head.length + width * height);
  out.set(head);
  const n = width * height;
  for (let i = 0, j = head.length, k = 0; k < n; k++, i += 4, j++) {
    // Rec. 601 luma in fixed point; the weights add up to 256.
    out[j] = (rgba[i]! * 77 + rgba[i + 1]! * 150 + rgba[i + 2]! * 29) >> 8;
  }
  return out;
}

/** The canvas's pixels as the recogniser's grey image. */
export function canvasPgm(canvas: OcrCanvas): Uint8Array {
  const ctx = readableContext(canvas) as PixelContext;
  const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
  return greyPgm(data, canvas.width, canvas.height);
}

const pageCanvasKit: OcrCanvasKit = {
  create(width, height) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  },
  image: canvasPgm,
};

let canvasKit: OcrCanvasKit = pageCanvasKit;

export function setOcrCanvasKit(kit: OcrCanvasKit | null): void {
  canvasKit = kit ?? pageCanvasKit;
}

// ---- the pool of workers ----------------------------------------------------------

/** A recognition worker's share of memory: the engine, the language data and a page at 300 dpi. */
export const ocrWorkerBytes = 384 * 1024 * 1024;
/** Beyond this many workers, pages wait on the rendering more than on recognition. */
export const ocrMaxWorkers = 8;

/**
 * How many pages are read at once: the cores less one (the page renders and
 * stays responsive), at least one, and no more than half the memory holds.
 */
export function ocrPoolSize(cores: number, memoryBytes?: number): number {
  let size = Math.max(1, Math.min(ocrMaxWorkers, Math.floor(cores) - 1));
  if (memoryBytes !== undefined && memoryBytes > 0) size = Math.min(size, Math.floor(memoryBytes / 2 / ocrWorkerBytes));
  return Math.max(1, size);
}

function machinePoolSize(): number {
  const nav = (globalThis as { navigator?: { hardwareConcurrency?: number; deviceMemory?: number } }).navigator;
  const cores = nav?.hardwareConcurrency ?? 2;
  // Given in gigabytes, by the engines that tell it at all.
  const memory = nav?.deviceMemory !== undefined ? nav.deviceMemory * 1024 ** 3 : undefined;
  return ocrPoolSize(cores, memory);
}

let sizeOverride: number | null = null;

/** Tests fix the pool's size; null goes back to the machine's. */
export function setOcrPoolSize(size: number | null): void {
  sizeOverride = size;
}

export function ocrWorkerCount(): number {
  return sizeOverride ?? machinePoolSize();
}

interface Slot {
  worker: Promise<RecognitionWorker> | null;
  dpi: number;
  busy: boolean;
  progress: ((fraction: number) => void) | null;
}

interface Waiter {
  resolve: (slot: Slot) => void;
  reject: (err: unknown) => void;
}

interface Engine {
  slots: Slot[];
  waiting: Waiter[];
  idle: ReturnType<typeof setTimeout> | null;
}

const engine: Engine = { slots: [], waiting: [], idle: null };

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

function slotWorker(slot: Slot): Promise<RecognitionWorker> {
  if (slot.worker) return slot.worker;
  const made = (async () => {
    const worker = await workerFactory(
      (m) => {
        if (m.status === "recognizing text") slot.progress?.(m.progress);
      },
      (err) => console.error("[ocr]", err),
    );
    // Automatic page segmentation: scans hold columns, captions and tables.
    await worker.setParameters({ tessedit_pageseg_mode: "3" });
    return worker;
  })();
  slot.worker = made;
  slot.dpi = 0;
  made.catch(() => {
    // The next job tries again; a newer worker is left alone.
    if (slot.worker === made) slot.worker = null;
  });
  return made;
}

function endSlotWorker(slot: Slot): void {
  const pending = slot.worker;
  slot.worker = null;
  slot.dpi = 0;
  pending?.then(
    (w) => w.terminate().catch(() => {}),
    () => {},
  );
}

/** Ends every worker; the next job starts afresh. */
export function terminateOcrWorker(): void {
  stopIdleTimer();
  for (const slot of engine.slots) endSlotWorker(slot);
  // Busy slots are released by their jobs; idle ones are dropped now.
  engine.slots = engine.slots.filter((s) => s.busy);
}

/** A free slot, preferring one whose worker is already running; waits in call order when none is free. */
function takeSlot(signal: AbortSignal | undefined): Promise<Slot> {
  // Cancelled already: its abort event has fired and would never free a waiter.
  if (signal?.aborted) return Promise.reject(ocrCancelled());
  stopIdleTimer();
  const size = ocrWorkerCount();
  const free = engine.slots.filter((s) => !s.busy);
  let slot = free.find((s) => s.worker !== null) ?? free[0];
  if (!slot && engine.slots.length < size) engine.slots.push((slot = { worker: null, dpi: 0, busy: false, progress: null }));
  if (slot) {
    slot.busy = true;
    return Promise.resolve(slot);
  }
  return new Promise<Slot>((resolve, reject) => {
    const waiter: Waiter = {
      resolve: (s) => {
        signal?.removeEventListener("abort", leave);
        resolve(s);
      },
      reject,
    };
    function leave() {
      engine.waiting = engine.waiting.filter((w) => w !== waiter);
      reject(ocrCancelled());
    }
    engine.waiting.push(waiter);
    signal?.addEventListener("abort", leave, { once: true });
  });
}

function releaseSlot(slot: Slot): void {
  slot.progress = null;
  // A pool shrunk since (by a test or the machine's figures) drops the slot.
  const keep = engine.slots.indexOf(slot) < ocrWorkerCount();
  const next = keep ? engine.waiting.shift() : undefined;
  if (next) {
    next.resolve(slot);
    return;
  }
  slot.busy = false;
  if (!keep) {
    endSlotWorker(slot);
    engine.slots = engine.slots.filter((s) => s !== slot);
  }
  if (engine.slots.every((s) => !s.busy)) startIdleTimer();
}

export interface RecognizeOptions {
  dpi?: number;
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
}

/** Recognises one canvas on the first free worker of the pool. */
export async function recognizeCanvas(canvas: OcrCanvas, options: RecognizeOptions = {}): Promise<OcrWord[]> {
  return recognizeImage(() => canvasKit.image(canvas), options);
}

/**
 * Recognises an image made beforehand (`canvasPgm` of a canvas since freed)
 * on the first free worker: callers that draw one page at a time keep
 * several pages reading at once without holding their bitmaps.
 */
export async function recognizeGreyImage(image: Uint8Array, options: RecognizeOptions = {}): Promise<OcrWord[]> {
  return recognizeImage(() => image, options);
}

async function recognizeImage(image: () => unknown, options: RecognizeOptions): Promise<OcrWord[]> {
  return recognizeOnSlot(await takeSlot(options.signal), image, options);
}

/** Recognises the image on a slot already taken, and gives the slot back. */
async function recognizeOnSlot(slot: Slot, image: () => unknown, options: RecognizeOptions): Promise<OcrWord[]> {
  const { signal } = options;
  let onAbort: (() => void) | null = null;
  try {
    if (signal?.aborted) throw ocrCancelled();
    const worker = await slotWorker(slot);
    const dpi = Math.round(options.dpi ?? ocrDefaultDpi);
    if (dpi !== slot.dpi) {
      await worker.setParameters({ user_defined_dpi: String(dpi) });
      slot.dpi = dpi;
    }
    slot.progress = options.onProgress ?? null;
    const input = await image();
    // Cancelled while the worker started: it isn't busy yet and stays for the next job.
    if (signal?.aborted) throw ocrCancelled();
    const aborted = new Promise<never>((_, reject) => {
      onAbort = () => {
        // The worker is busy with the page: ending it is the only way to stop it.
        endSlotWorker(slot);
        reject(ocrCancelled());
      };
      if (signal?.aborted) onAbort();
      else signal?.addEventListener("abort", onAbort, { once: true });
    });
    const recognition = worker.recognize(input, {}, { blocks: true, text: false });
    // A late answer of a terminated worker is of no interest.
    recognition.catch(() => {});
    const result = await Promise.race([recognition, aborted]);
    return wordsFromBlocks(result.data.blocks ?? []);
  } finally {
    if (onAbort) signal?.removeEventListener("abort", onAbort);
    releaseSlot(slot);
  }
}

/**
 * Runs `read` over the items with as many at once as the pool has workers,
 * and hands each outcome to `apply` in item order, so results land where
 * they would have one page at a time. A failed item is handed over as its
 * error and the others go on; a cancel stops the lot.
 */
export async function readInOrder<T, R>(
  items: readonly T[],
  read: (item: T, pos: number) => Promise<R>,
  apply: (outcome: { value: R } | { error: unknown }, item: T, pos: number) => Promise<void> | void,
  signal?: AbortSignal,
): Promise<void> {
  const limit = Math.max(1, ocrWorkerCount());
  const outcomes: (Promise<{ value: R } | { error: unknown }> | undefined)[] = [];
  const launch = (pos: number) => {
    outcomes[pos] = read(items[pos]!, pos).then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    );
  };
  let next = 0;
  try {
    for (; next < Math.min(limit, items.length); next++) launch(next);
    for (let pos = 0; pos < items.length; pos++) {
      const outcome = await outcomes[pos]!;
      outcomes[pos] = undefined;
      if (signal?.aborted) throw ocrCancelled();
      if ("error" in outcome && isAbortError(outcome.error)) throw outcome.error;
      if (next < items.length) launch(next++);
      await apply(outcome, items[pos]!, pos);
    }
  } finally {
    // Pages still being read when the run stops are of no interest.
    for (const o of outcomes) void o?.catch(() => {});
  }
}

// ---- pages -------------------------------------------------------------------------

export interface OcrPageOptions extends RecognizeOptions {
  /** The file's default layer visibility (`defaultLayers` of the page's document). */
  layers: Promise<OptionalContentConfig>;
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

export async function ocrPage(page: PDFPageProxy, options: OcrPageOptions): Promise<OcrPageResult> {
  const rotation = options.rotation ?? page.rotate;
  const unit = page.getViewport({ scale: 1, rotation });
  const dpi = limitedDpi(options.dpi ?? ocrDefaultDpi, unit.width, unit.height);
  const viewport = page.getViewport({ scale: dpi / 72, rotation });
  const width = Math.floor(viewport.width);
  const height = Math.floor(viewport.height);
  // The page takes its worker first, so the engine and its language data
  // start while the page draws rather than after it.
  const slot = await takeSlot(options.signal);
  let image: unknown;
  try {
    slotWorker(slot).catch(() => {});
    const canvas = canvasKit.create(width, height);
    try {
      if (options.signal?.aborted) throw ocrCancelled();
      // Asked first, so the renderer draws into pixels kept in memory: they are read back at once.
      readableContext(canvas);
      await page.render({
        canvas: canvas as HTMLCanvasElement,
        viewport,
        background: "#ffffff",
        optionalContentConfigPromise: options.layers,
      }).promise;
      image = await canvasKit.image(canvas);
    } finally {
      // The recogniser has its own copy; the canvas's pixels go now.
      canvas.width = 0;
      canvas.height = 0;
    }
  } catch (err) {
    releaseSlot(slot);
    throw err;
  }
  const words = await recognizeOnSlot(slot, () => image, { ...options, dpi });
  const { toUser, toPage } = pageTransform(viewport, page.view);
  return { words, toUser, toPage, width, height };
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

export interface OcrPageFailure {
  /** Zero-based page index. */
  page: number;
  message: string;
}

export interface SearchableResult {
  bytes: Uint8Array;
  ocred: number;
  skipped: number;
  words: number;
  /** Pages that couldn't be read, while the others were. */
  failed: OcrPageFailure[];
}

/**
 * The run's progress over pages read at once: the fraction is the sum of the
 * pages' own (never going back), and "n" the first page not yet finished.
 */
export function runProgress<T>(
  items: readonly T[],
  onProgress: (p: { n: number; item: T; fraction: number }) => void,
): { page: (pos: number, fraction: number) => void; start: () => void; end: () => void } {
  const total = items.length;
  const fractions = new Array<number>(total).fill(0);
  let shown = 0;
  const report = () => {
    const sum = fractions.reduce((a, b) => a + b, 0);
    shown = Math.max(shown, total > 0 ? sum / total : 1);
    const first = fractions.findIndex((f) => f < 1);
    const pos = first < 0 ? total - 1 : first;
    onProgress({ n: pos + 1, item: items[pos]!, fraction: Math.min(1, shown) });
  };
  return {
    page(pos, fraction) {
      fractions[pos] = Math.max(fractions[pos]!, Math.min(1, fraction));
      report();
    },
    start: report,
    end() {
      fractions.fill(1);
      shown = 1;
      onProgress({ n: total, item: items[total - 1]!, fraction: 1 });
    },
  };
}

export function failureText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export async function makeSearchablePdf(bytes: Uint8Array, options: SearchableOptions = {}): Promise<SearchableResult> {
  const task = pdfjsLib.getDocument({ ...pdfLoadOptions, data: bytes.slice() });
  // Pages still in other workers when a run stops report on as they end;
  // once the run has its answer, the caller's last status must stand.
  let over = false;
  try {
    const pdf = await task.promise;
    const out = await PDFDocument.load(bytes, { updateMetadata: false });
    const count = pdf.numPages;
    const layers = defaultLayers(pdf);
    const list = (options.pages ?? Array.from({ length: count }, (_, i) => i)).filter(
      (i) => Number.isInteger(i) && i >= 0 && i < count,
    );
    const total = list.length;
    const { signal } = options;
    let ocred = 0;
    let skipped = 0;
    let words = 0;
    const failed: OcrPageFailure[] = [];
    let firstError: unknown = null;
    const progress = runProgress(list, ({ n, item, fraction }) => {
      if (!over) options.onProgress?.({ n, total, page: item, fraction });
    });
    if (signal?.aborted) throw ocrCancelled();
    if (total > 0) progress.start();
    await readInOrder(
      list,
      async (index, pos) => {
        const page = await pdf.getPage(index + 1);
        try {
          if (options.skipText && (await pageHasText(page))) return null;
          return await ocrPage(page, {
            layers,
            dpi: options.dpi ?? ocrDefaultDpi,
            ...(signal ? { signal } : {}),
            onProgress: (f) => progress.page(pos, f),
          });
        } finally {
          progress.page(pos, 1);
          page.cleanup();
        }
      },
      async (outcome, index) => {
        if ("error" in outcome) {
          firstError ??= outcome.error;
          failed.push({ page: index, message: failureText(outcome.error) });
        } else if (outcome.value === null) {
          skipped += 1;
        } else {
          words += await writeInvisibleText(out, out.getPage(index), outcome.value.words, outcome.value.toUser);
          ocred += 1;
        }
      },
      signal,
    );
    if (signal?.aborted) throw ocrCancelled();
    // Nothing read at all is the run's failure, not a result.
    if (ocred === 0 && firstError !== null) throw firstError;
    if (total > 0) progress.end();
    else options.onProgress?.({ n: 0, total: 0, page: 0, fraction: 1 });
    const saved = ocred > 0 ? await out.save({ useObjectStreams: true }) : bytes;
    return { bytes: saved, ocred, skipped, words, failed };
  } finally {
    over = true;
    void task.destroy().catch(() => {});
  }
}
