// Printing: the document is built as it would be saved, its chosen pages are
// drawn one at a time as 200 dpi images into a print root, and the webview's
// print operation (asked through the host: window.print() can do nothing at
// all in WebKitGTK) prints that root alone.

import type { PDFPageProxy } from "pdfjs-dist";
import type { OptionalContentConfig } from "pdfjs-dist/types/src/display/optional_content_config";

import { printPage, type PrintSetup } from "../../core/host";
import { exportSession } from "../../core/saving/savePipeline";
import { defaultLayers, pdfjsLib, pdfLoadOptions } from "../../core/renderer/pdfjs";
import type { Doc } from "../../model/model";
import { printDoc } from "../../model/printDoc";
import { maxBitmapPixels, releaseCanvas } from "../viewer/pageRender";

export interface PrintOptions {
  /** Zero-based page indices in print order; repeats allowed. */
  pages: number[];
  /** Print the added objects. */
  annotations: boolean;
  /** Fit each page to the paper instead of printing it at actual size. */
  fit: boolean;
  signal?: AbortSignal;
  onProgress?: (done: number, total: number) => void;
}

export const printScale = 200 / 72;
// No "afterprint" (a print dialog left open, a webview that never says):
// the sheets still go in the end.
export const printCleanupFallbackMs = 10 * 60 * 1000;

export const printCancelledText = "Print cancelled";
export const printRenderErrorText = "Couldn't render a page for printing";

function abortError(): Error {
  const err = new Error(printCancelledText);
  err.name = "AbortError";
  return err;
}

/** The bitmap scale for a page of w x h points: 200 dpi, or less when that passes the bitmap limit. */
export function printBitmapScale(w: number, h: number): number {
  const pixels = w * printScale * h * printScale;
  return pixels > maxBitmapPixels ? printScale * Math.sqrt(maxBitmapPixels / pixels) : printScale;
}

/**
 * Where each page goes among the printed sheets (null: a blank sheet) and the
 * sheet ranges the system print dialog starts with. Pages in the document's
 * order sit at their own page numbers, so the system dialog shows and prints
 * the range the user chose; any other order, or repeats, can't be a range
 * there, and the sheets then follow the list with every sheet printed.
 */
export function printSheets(pages: number[], pageCount: number): { slots: (number | null)[]; ranges?: [number, number][] } {
  const ascending = pages.every((p, i) => i === 0 || p > pages[i - 1]);
  if (!ascending || pages.length === 0) return { slots: [...pages] };
  if (pages.length === pageCount) return { slots: [...pages] };
  const last = pages[pages.length - 1];
  const chosen = new Set(pages);
  const slots = Array.from({ length: last + 1 }, (_, i) => (chosen.has(i) ? i : null));
  const ranges: [number, number][] = [];
  for (const p of pages) {
    const run = ranges[ranges.length - 1];
    if (run && run[1] === p) run[1] = p + 1;
    else ranges.push([p + 1, p + 1]);
  }
  return { slots, ranges };
}

// The run that owns the print root now; an older run's clean-up leaves a newer run's root alone.
let active: { root: HTMLElement; stopWaiting: () => void } | null = null;
// Counts runs, so a run still preparing when a newer one starts gives up
// instead of adding a second root after the newer one's.
let runs = 0;

/** Ends a print left from an earlier run: its waiter stops, and its own clean-up removes its root. */
export function removePrintRoot(): void {
  active?.stopWaiting();
  active = null;
  // A root no run owns any more (a reload mid-print) goes too.
  document.getElementById("print-root")?.remove();
}

function toPng(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((done) => canvas.toBlob((b) => done(b), "image/png"));
}

/** One page drawn for paper, as PNG (nothing when the canvas can't be encoded). */
export async function printSheet(
  page: Pick<PDFPageProxy, "getViewport" | "render">,
  layers: Promise<OptionalContentConfig>,
): Promise<Blob | null> {
  const natural = page.getViewport({ scale: 1 });
  const viewport = page.getViewport({ scale: printBitmapScale(natural.width, natural.height) });
  // One sheet's bitmap at a time: a long print never holds more than one page of pixels.
  const canvas = document.createElement("canvas");
  try {
    canvas.width = Math.max(1, Math.floor(viewport.width));
    canvas.height = Math.max(1, Math.floor(viewport.height));
    // As for paper: annotations by their print flags, form widgets drawn
    // from their values (the display mode leaves widgets to a form layer).
    await page.render({
      canvas,
      viewport,
      background: "#ffffff",
      intent: "print",
      optionalContentConfigPromise: layers,
      annotationMode: pdfjsLib.AnnotationMode.ENABLE_STORAGE,
    }).promise;
    return await toPng(canvas);
  } finally {
    releaseCanvas(canvas);
  }
}

export async function printSession(doc: Doc, options: PrintOptions): Promise<void> {
  removePrintRoot();
  const run = ++runs;
  const superseded = () => options.signal?.aborted || run !== runs;
  const urls: string[] = [];
  let root: HTMLElement | null = null;
  let loaded: { destroy: () => Promise<void> } | null = null;
  let stopWaiting = () => {};
  try {
    const bytes = await exportSession(printDoc(doc, options.annotations));
    const task = pdfjsLib.getDocument({ ...pdfLoadOptions, data: bytes });
    loaded = task;
    const pdf = await task.promise;
    const layers = defaultLayers(pdf, "print");

    root = document.createElement("div");
    root.id = "print-root";
    root.className = options.fit ? "print-fit" : "print-actual";
    const total = options.pages.length;
    const { slots, ranges } = printSheets(options.pages, pdf.numPages);
    const setup: PrintSetup = ranges ? { ranges } : {};
    let done = 0;
    for (const index of slots) {
      if (superseded()) throw abortError();
      const sheet = document.createElement("div");
      sheet.className = "print-sheet";
      root.appendChild(sheet);
      if (index === null) continue;
      const page = await pdf.getPage(index + 1);
      const natural = page.getViewport({ scale: 1 });
      // The paper is the first printed page's, turned as it shows.
      if (setup.width === undefined) {
        setup.width = natural.width;
        setup.height = natural.height;
        // The webview scales the print so its widest sheet spans the paper;
        // a sheet a little shorter than the paper never spills onto a second page.
        root.style.setProperty("--sheet-width", `${natural.width}pt`);
        root.style.setProperty("--sheet-height", `${Math.max(1, natural.height - 2)}pt`);
      }
      const png = await printSheet(page, layers);
      if (!png) throw new Error(printRenderErrorText);
      const url = URL.createObjectURL(png);
      urls.push(url);
      const img = document.createElement("img");
      img.src = url;
      img.alt = "";
      if (!options.fit) {
        img.style.width = `${natural.width}pt`;
        img.style.height = `${natural.height}pt`;
      }
      sheet.appendChild(img);
      options.onProgress?.(++done, total);
    }

    if (superseded()) throw abortError();
    document.body.appendChild(root);
    await Promise.all([...root.querySelectorAll("img")].map((img) => img.decode().catch(() => undefined)));
    if (run !== runs) throw abortError();
    const waited = new Promise<void>((resolve) => {
      const timer = setTimeout(finish, printCleanupFallbackMs);
      function finish() {
        clearTimeout(timer);
        window.removeEventListener("afterprint", finish);
        resolve();
      }
      stopWaiting = finish;
      // Listening before the print call: the webview may send it before print() returns.
      window.addEventListener("afterprint", finish);
    });
    active = { root, stopWaiting };
    document.body.classList.add("printing");
    // The webview's print operation prints the page as it stands, print root
    // and all; the page keeps it until the operation says it is over.
    await Promise.race([printPage(setup), waited]);
  } finally {
    stopWaiting();
    root?.remove();
    // A newer run that owns the print keeps the body's print state.
    if (root && active?.root === root) active = null;
    if (!active) document.body.classList.remove("printing");
    for (const url of urls) URL.revokeObjectURL(url);
    await loaded?.destroy().catch(() => undefined);
  }
}
