// Applying redact marks: each marked page is built as it would be saved,
// drawn at 300 dpi, blacked out under its marks, optionally read back with
// OCR (never the words under a box), and rebuilt from that picture alone, so
// nothing of the original page's text, images or drawing can reach a file.
import { PDFDocument } from "pdf-lib";
import type { PDFDocumentProxy } from "pdfjs-dist";

import { buildFromJob } from "../../core/saving/exportClient";
import { loadSource } from "../../core/loader";
import { pageTextIndex } from "../../core/renderer/pageText";
import { defaultLayers, pdfjsLib, pdfLoadOptions } from "../../core/renderer/pdfjs";
import { canvasPgm, isAbortError, ocrWorkerCount, recognizeGreyImage } from "../../core/ocr";
import { buildExportJob } from "../../core/saving/savePipeline";
import { abortError, throwIfAborted } from "../../core/abort";
import { boxToPageMatrix, displayBounds } from "../../model/geometry";
import type { EditCommand } from "../../model/history";
import type { Doc, PageRef, SrcPageRef, Source } from "../../model/model";
import { carryProtection, pageGeometry } from "../../model/model";
import { boxesOverlap } from "../../model/text/ocrWords";
import { isRedactMark, pagesWithRedactions } from "../../model/redactMarks";
import { itemRangesRects, textRangeRects, type ItemRange } from "../../model/redactionAreas";
import { pageCharSpans } from "../../core/renderer/pageGlyphs";
import { collapseSpaces, findInPageText, findKey, type FindOptions } from "../../model/text/textFind";
import type { NoteObject, OcrWord, OverlayObject, Rect, RedactObject, RedactSearch } from "../../model/records";
import { writeInvisibleText } from "../../worker/invisibleText";
import { maxBitmapPixels } from "../viewer/pageRender";

export { isAbortError };

export const redactDpi = 300;

export interface RedactProgress {
  /** The first page not yet finished, from 1; several may be under way at once. */
  n: number;
  total: number;
  step: string;
  /** 0..1 over the whole run. */
  fraction?: number;
}

export interface RedactOptions {
  stripMeta: boolean;
  ocr: boolean;
  signal?: AbortSignal;
  onProgress?: (p: RedactProgress) => void;
}

interface RedactedPage {
  old: PageRef;
  page: SrcPageRef;
  source: Source;
  notes: NoteObject[];
}

function encodeJpeg(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => {
        if (!blob) reject(new Error("Couldn't encode the redacted page"));
        else blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject);
      },
      "image/jpeg",
      0.92,
    );
  });
}

/**
 * Every marked page built as it would be saved, in one job: its own objects
 * drawn in (notes stay notes, marks are burnt out afterwards), its recognised
 * text left out, since invisible words would leave no trace in the picture.
 */
async function buildMarkedPages(doc: Doc, marked: readonly PageRef[]): Promise<Uint8Array> {
  // Decorations are added again at save time: burning them in would double them.
  const plain: Doc = { ...doc, pages: [...marked] };
  delete plain.decorations;
  const job = await buildExportJob(plain);
  const overlays: Record<string, OverlayObject[]> = {};
  for (const page of marked) {
    const rest = (doc.overlays[page.key] ?? []).filter((o) => !isRedactMark(o) && o.kind !== "note");
    if (rest.length > 0) overlays[page.key] = rest;
  }
  job.overlays = overlays;
  if (job.ocrText) for (const page of marked) delete job.ocrText[page.key];
  return buildFromJob(job);
}

/** A marked page drawn and blacked out, waiting to be rebuilt. */
interface BurntPage {
  jpeg: Uint8Array;
  /** The recognised words beside the boxes; none without OCR. */
  words: OcrWord[];
}

/** How far one page has come: its step and its share of the run done (0..1). */
interface PageState {
  step: string;
  done: number;
}

// The drawn pages go one at a time: at most one 300-dpi bitmap is alive,
// whatever number of pages the pool reads at once.
function oneAtATime(): <T>(work: () => Promise<T>) => Promise<T> {
  let tail: Promise<unknown> = Promise.resolve();
  return <T,>(work: () => Promise<T>) => {
    const run = tail.then(work, work);
    tail = run.catch(() => {});
    return run;
  };
}

// `built` holds the marked pages in order; `index` is this page's place there.
async function burnPage(
  doc: Doc,
  page: PageRef,
  built: PDFDocumentProxy,
  index: number,
  options: RedactOptions,
  signal: AbortSignal | undefined,
  drawing: ReturnType<typeof oneAtATime>,
  report: (step: string, done: number) => void,
): Promise<BurntPage> {
  const marks = (doc.overlays[page.key] ?? []).filter(isRedactMark);
  const g = pageGeometry(doc, page);
  const drawn = await drawing(async () => {
    report("Burning out the marked areas", 0.05);
    const canvas = document.createElement("canvas");
    try {
      const proxy = await built.getPage(index + 1);
      let scale = redactDpi / 72;
      const full = proxy.getViewport({ scale });
      // A large-format page stays within the viewer's bitmap limit.
      if (full.width * full.height > maxBitmapPixels) scale *= Math.sqrt(maxBitmapPixels / (full.width * full.height));
      const viewport = proxy.getViewport({ scale });
      canvas.width = Math.round(viewport.width);
      canvas.height = Math.round(viewport.height);
      await proxy.render({ canvas, viewport, background: "#ffffff", optionalContentConfigPromise: defaultLayers(built) }).promise;
      proxy.cleanup();
      const ctx = canvas.getContext("2d")!;
      const sx = canvas.width / g.Dw;
      const sy = canvas.height / g.Dh;
      ctx.fillStyle = "#000000";
      const boxes = marks.map((m) => {
        const b = displayBounds(g, m);
        const x0 = Math.floor(b.x0 * sx) - 1;
        const y0 = Math.floor(b.y0 * sy) - 1;
        const x1 = Math.ceil(b.x1 * sx) + 1;
        const y1 = Math.ceil(b.y1 * sy) + 1;
        ctx.fillRect(x0, y0, x1 - x0, y1 - y0);
        return { x0, y0, x1, y1 };
      });
      // The recogniser's grey copy is a quarter of the bitmap, and outlives it.
      const grey = options.ocr ? canvasPgm(canvas) : null;
      return { jpeg: await encodeJpeg(canvas), grey, boxes, dpi: scale * 72 };
    } finally {
      canvas.width = 0;
      canvas.height = 0;
    }
  });
  if (!drawn.grey) return { jpeg: drawn.jpeg, words: [] };
  report("Reading the page back (OCR)", 0.1);
  const found = await recognizeGreyImage(drawn.grey, {
    dpi: drawn.dpi,
    ...(signal ? { signal } : {}),
    onProgress: (f) => report("Reading the page back (OCR)", 0.1 + 0.8 * f),
  });
  return { jpeg: drawn.jpeg, words: found.filter((w) => !drawn.boxes.some((b) => boxesOverlap(w, b))) };
}

/**
 * The searches whose every mark on the page is still there, once each: one
 * whose marks the user thinned out keeps matches on purpose.
 */
function searchesOf(marks: readonly RedactObject[]): RedactSearch[] {
  const seen = new Map<string, { search: RedactSearch; left: number }>();
  for (const m of marks) {
    if (!m.find) continue;
    const key = findKey(m.find);
    const entry = seen.get(key) ?? { search: m.find, left: 0 };
    entry.left += 1;
    seen.set(key, entry);
  }
  return [...seen.values()].filter((e) => e.left >= (e.search.placed ?? 0)).map((e) => e.search);
}

async function rebuildPage(doc: Doc, page: PageRef, burnt: BurntPage): Promise<RedactedPage> {
  const objects = doc.overlays[page.key] ?? [];
  const notes = objects.filter((o): o is NoteObject => o.kind === "note");
  const g = pageGeometry(doc, page);
  const out = await PDFDocument.create();
  const image = await out.embedJpg(burnt.jpeg);
  const pdfPage = out.addPage([g.Dw, g.Dh]);
  pdfPage.drawImage(image, { x: 0, y: 0, width: g.Dw, height: g.Dh });
  if (burnt.words.length > 0) {
    await writeInvisibleText(out, pdfPage, burnt.words, boxToPageMatrix(0, 0, g.Dw, g.Dh, image.width, image.height));
  }
  const bytes = await out.save({ useObjectStreams: true });
  const origin = page.kind === "src" ? doc.sources[page.srcId] : undefined;
  const loaded = await loadSource(bytes, `${doc.title} (redacted)`);
  const source = origin ? carryProtection(origin, loaded) : loaded;
  if (page.kind === "src") source.rebuiltFrom = { srcId: page.srcId, srcIndex: page.srcIndex };

  const moved = notes.map((n) => {
    const b = displayBounds(g, n);
    return { ...n, x: b.x0, y: b.y0, rotation: 0 };
  });
  return {
    old: page,
    page: { kind: "src", key: page.key, srcId: source.id, srcIndex: 0, rotation: 0 },
    source,
    notes: moved,
  };
}

/**
 * The rebuilt page read again as a reader of the saved file would: a search
 * whose matches were marked must find nothing there any more (the text read
 * back may join what the marks left apart).
 */
async function checkRedacted(doc: Doc, r: RedactedPage): Promise<void> {
  const searches = searchesOf((doc.overlays[r.old.key] ?? []).filter(isRedactMark));
  if (searches.length === 0) return;
  const index = await pageTextIndex(r.source, 0);
  for (const f of searches) {
    if (findInPageText(index, f.query, f.matchCase, f.wholeWord).length === 0) continue;
    const n = doc.pages.findIndex((p) => p.key === r.old.key) + 1;
    throw new Error(
      `Page ${n} can still be searched for “${collapseSpaces(f.query)}” after redaction. Cover what is left with the Redact tool, or apply without keeping the pages searchable.`,
    );
  }
}

export async function applyRedactions(doc: Doc, options: RedactOptions): Promise<EditCommand | null> {
  const marked = pagesWithRedactions(doc);
  if (marked.length === 0) return null;
  const total = marked.length;
  const done: RedactedPage[] = [];
  // Per page: how far it has come; the run shows its first unfinished page.
  const states: PageState[] = marked.map(() => ({ step: "", done: 0 }));
  let shown = "";
  const publish = () => {
    const first = states.findIndex((s) => s.done < 1);
    const pos = first < 0 ? total - 1 : first;
    const step = states[pos]!.step;
    if (step === "") return;
    const fraction = states.reduce((sum, s) => sum + s.done, 0) / total;
    const seen = `${pos}:${step}`;
    if (seen === shown) return;
    shown = seen;
    options.onProgress?.({ n: pos + 1, total, step, fraction });
  };
  const report = (pos: number) => (step: string, part: number) => {
    const s = states[pos]!;
    s.step = step;
    s.done = Math.max(s.done, Math.min(1, part));
    publish();
  };
  // One build for all the marked pages: each build loads every source it
  // draws from, which on a large file costs far more than a page's picture.
  options.onProgress?.({ n: 1, total, step: "Preparing", fraction: 0 });
  const bytes = await buildMarkedPages(doc, marked);
  // A page that fails stops the pages still being read with it.
  const stop = new AbortController();
  const onAbort = () => stop.abort();
  options.signal?.addEventListener("abort", onAbort, { once: true });
  // Recognition takes as many pages at once as the pool has workers; without it one page is enough.
  const width = options.ocr ? Math.max(1, ocrWorkerCount()) : 1;
  const reading: Promise<{ value: BurntPage } | { error: unknown }>[] = [];
  let built: PDFDocumentProxy | null = null;
  try {
    throwIfAborted(options.signal);
    built = await pdfjsLib.getDocument({ ...pdfLoadOptions, data: bytes }).promise;
    const drawing = oneAtATime();
    const launch = (pos: number) => {
      reading[pos] = burnPage(doc, marked[pos]!, built!, pos, options, stop.signal, drawing, report(pos)).then(
        (value) => ({ value }),
        (error: unknown) => ({ error }),
      );
    };
    for (let pos = 0; pos < total; pos++) {
      // Nothing new starts once cancelled; a page being drawn or built runs to its end.
      for (let k = reading.length; k < Math.min(total, pos + width); k++) {
        if (options.signal?.aborted) break;
        launch(k);
      }
      if (!reading[pos]) throw abortError("Cancelled");
      const outcome = await reading[pos]!;
      if ("error" in outcome) throw outcome.error;
      report(pos)("Rebuilding the page", 0.95);
      const page = await rebuildPage(doc, marked[pos]!, outcome.value);
      done.push(page);
      await checkRedacted(doc, page);
      report(pos)("Rebuilding the page", 1);
    }
  } catch (err) {
    stop.abort();
    for (const r of done) void r.source.pdf.destroy().catch(() => {});
    throw err;
  } finally {
    options.signal?.removeEventListener("abort", onAbort);
    for (const r of reading) void r?.catch(() => {});
    void built?.destroy().catch(() => {});
  }
  return redactionsCommand(doc, done, options.stripMeta);
}

function redactionsCommand(doc: Doc, done: readonly RedactedPage[], stripMeta: boolean): EditCommand {
  const keys = new Set(done.map((r) => r.page.key));
  const replaced = new Map(done.map((r) => [r.page.key, r.page]));
  const sources = Object.fromEntries(done.map((r) => [r.source.id, r.source]));
  const before = {
    pages: new Map(done.map((r) => [r.old.key, r.old])),
    overlays: new Map(done.map((r) => [r.old.key, doc.overlays[r.old.key]])),
    textEdits: new Map(done.map((r) => [r.old.key, doc.textEdits[r.old.key]])),
    ocrText: new Map(done.map((r) => [r.old.key, doc.ocrText?.[r.old.key]])),
    meta: doc.meta,
  };
  const notes = new Map(done.map((r) => [r.page.key, r.notes]));
  const restore = <T,>(map: Record<string, T>, from: Map<string, T | undefined>) => {
    const next = { ...map };
    for (const [key, value] of from) {
      if (value === undefined) delete next[key];
      else next[key] = value;
    }
    return next;
  };
  return {
    label: done.length > 1 ? `Apply redactions (${done.length} pages)` : "Apply redactions",
    apply: (d) => {
      const overlays: Record<string, OverlayObject[]> = { ...d.overlays };
      const textEdits = { ...d.textEdits };
      for (const key of keys) {
        const kept = notes.get(key)!;
        if (kept.length > 0) overlays[key] = kept;
        else delete overlays[key];
        delete textEdits[key];
      }
      const next: Doc = {
        ...d,
        sources: { ...d.sources, ...sources },
        pages: d.pages.map((p) => replaced.get(p.key) ?? p),
        overlays,
        textEdits,
      };
      if (d.ocrText) {
        const ocrText = { ...d.ocrText };
        for (const key of keys) delete ocrText[key];
        next.ocrText = ocrText;
      }
      if (stripMeta) next.meta = { strip: true };
      return next;
    },
    revert: (d) => {
      const next: Doc = {
        ...d,
        pages: d.pages.map((p) => before.pages.get(p.key) ?? p),
        overlays: restore(d.overlays, before.overlays),
        textEdits: restore(d.textEdits, before.textEdits),
      };
      if (d.ocrText || [...before.ocrText.values()].some((v) => v !== undefined)) {
        next.ocrText = restore(d.ocrText ?? {}, before.ocrText);
      }
      if (before.meta === undefined) delete next.meta;
      else next.meta = before.meta;
      return next;
    },
  };
}

// ---- marking found text --------------------------------------------------------

/** The areas to mark per page key, and how many matches they cover. */
export interface FoundMarks {
  rects: Record<string, Rect[]>;
  /** Matches whose every character lies under their marks. */
  marked: number;
  /** Matches no mark could be placed for. */
  missed: number;
}

/**
 * The areas to mark over every match of a search on the document's PDF
 * pages, by page key: each placed from its glyphs as the renderer lays them
 * out, or over its whole text items where those aren't known.
 */
export async function findRedactionRects(doc: Doc, find: FindOptions): Promise<FoundMarks> {
  const found: FoundMarks = { rects: {}, marked: 0, missed: 0 };
  if (find.query.trim() === "") return found;
  for (const page of doc.pages) {
    if (page.kind !== "src") continue;
    const source = doc.sources[page.srcId];
    if (!source) continue;
    const index = await pageTextIndex(source, page.srcIndex);
    const matches = findInPageText(index, find.query, find.matchCase, find.wholeWord);
    if (matches.length === 0) continue;
    // Unread glyphs leave every match to cover its whole items.
    const spans = await pageCharSpans(source, page.srcIndex).catch(() => null);
    const rects: Rect[] = [];
    for (const [a, b] of matches) {
      const covered = textRangeRects(index, a, b, spans);
      if (covered && covered.length > 0) {
        rects.push(...covered);
        found.marked++;
      } else {
        found.missed++;
      }
    }
    if (rects.length > 0) found.rects[page.key] = rects;
  }
  return found;
}

/**
 * The areas to mark over selected text: per page, stretches of its text
 * items (item index, first and end character), placed like found text.
 */
export async function selectionRedactionRects(
  doc: Doc,
  pages: readonly { pageKey: string; items: readonly ItemRange[] }[],
): Promise<Record<string, Rect[]>> {
  const out: Record<string, Rect[]> = {};
  for (const { pageKey, items } of pages) {
    const page = doc.pages.find((p) => p.key === pageKey);
    if (page?.kind !== "src" || items.length === 0) continue;
    const source = doc.sources[page.srcId];
    if (!source) continue;
    const index = await pageTextIndex(source, page.srcIndex);
    const spans = await pageCharSpans(source, page.srcIndex).catch(() => null);
    const rects = itemRangesRects(index, items, spans);
    if (rects.length > 0) out[pageKey] = rects;
  }
  return out;
}
