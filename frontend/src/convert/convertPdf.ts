// PDF to plain text and PDF to Word: the renderer reads each chosen page in
// turn (its text items, its fonts and the images its drawing paints) and the
// pure layout modules beside this one rebuild lines, paragraphs and the
// output. Pages are read one after another, never in parallel, and each
// page's renderer resources are released as soon as it is done.
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";

import { parsePdfFontName } from "../model/text/fontCatalogue";
import { encodeCanvas, makeCanvas, type AnyCanvas } from "../core/imageFiles";
import { pdfjsLib, pdfLoadOptions } from "../core/renderer/pdfjs";
import { buildDocx } from "./docxPackage";
import { findPageImages, mergeByPosition, type ImagePage, type PageImage, type Raster, type RasterKit } from "./pageImages";
import {
  finishText,
  groupParagraphs,
  joinPageTexts,
  pageText,
  readingOrder,
  type FontStyles,
  type TextContentItem,
} from "./textLayout";

export interface ConvertOptions {
  /** Zero-based page indices in output order; absent means every page. */
  pages?: readonly number[];
  signal?: AbortSignal;
  /** Called before page n (from 1) of total is read. */
  onProgress?: (n: number, total: number) => void;
  /** Word only: false leaves the pictures out. */
  images?: boolean;
  /** Word only: the document title of the core properties. */
  title?: string;
  /** Word only: where pictures are drawn and encoded; the page's canvases by default. */
  raster?: RasterKit;
}

const pageRaster: RasterKit = {
  create: (width, height) => makeCanvas(width, height) as unknown as Raster,
  encode: (canvas, mime, quality) => encodeCanvas(canvas as unknown as AnyCanvas, mime, quality),
};

/** The renderer's document of the bytes; the caller destroys it when done. */
export async function openPdfForReading(bytes: Uint8Array): Promise<PDFDocumentProxy> {
  // The renderer takes over the buffer it is handed; the caller keeps its bytes.
  const task = pdfjsLib.getDocument({ ...pdfLoadOptions, data: bytes.slice() });
  try {
    return await task.promise;
  } catch (err) {
    void task.destroy().catch(() => {});
    throw err;
  }
}

export function cancelledError(): DOMException {
  return new DOMException("Cancelled", "AbortError");
}

export async function forEachPage<T>(
  doc: PDFDocumentProxy,
  options: ConvertOptions,
  fn: (page: PDFPageProxy, index: number) => Promise<T>,
): Promise<T[]> {
  const count = doc.numPages;
  const chosen = options.pages ?? Array.from({ length: count }, (_, i) => i);
  const indices = chosen.filter((i) => Number.isInteger(i) && i >= 0 && i < count);
  const results: T[] = [];
  for (let k = 0; k < indices.length; k++) {
    if (options.signal?.aborted) throw cancelledError();
    options.onProgress?.(k + 1, indices.length);
    const index = indices[k]!;
    const page = await doc.getPage(index + 1);
    try {
      results.push(await fn(page, index));
    } finally {
      page.cleanup();
    }
  }
  return results;
}

async function textItems(page: PDFPageProxy): Promise<TextContentItem[]> {
  const content = await page.getTextContent();
  return content.items as TextContentItem[];
}

export async function pdfToText(doc: PDFDocumentProxy, options: ConvertOptions = {}): Promise<string> {
  const texts = await forEachPage(doc, options, async (page) => {
    const { transform } = page.getViewport({ scale: 1 });
    return pageText(readingOrder(await textItems(page), transform));
  });
  return finishText(joinPageTexts(texts));
}

interface FontLookup {
  commonObjs: { has(id: string): boolean; get(id: string): unknown };
}

/** Bold and italic of the page's fonts, from their names and flags; a font that can't be read counts by its name alone. */
export function pageFontStyles(page: FontLookup, items: readonly TextContentItem[]): FontStyles {
  const styles = new Map<string, { bold: boolean; italic: boolean }>();
  for (const item of items) {
    const id = item.fontName;
    if (typeof id !== "string" || styles.has(id)) continue;
    let font: { name?: unknown; bold?: unknown; black?: unknown; italic?: unknown } | null = null;
    try {
      const found = page.commonObjs.has(id) ? page.commonObjs.get(id) : null;
      // A font that failed to load is stored as its error text.
      font = found && typeof found === "object" ? found : null;
    } catch {
      font = null;
    }
    let name = id;
    let flagBold = false;
    let flagItalic = false;
    try {
      if (font && typeof font.name === "string") name = font.name;
      flagBold = font?.bold === true || font?.black === true;
      flagItalic = font?.italic === true;
    } catch {
      // Flags that can't be read leave the name to decide.
    }
    const parsed = parsePdfFontName(name);
    styles.set(id, { bold: parsed.bold || flagBold, italic: parsed.italic || flagItalic });
  }
  return styles;
}

export async function pdfToDocx(doc: PDFDocumentProxy, options: ConvertOptions = {}): Promise<Uint8Array> {
  const raster = options.raster ?? pageRaster;
  let size: { width: number; height: number } | null = null;
  const pages = await forEachPage(doc, options, async (page) => {
    const viewport = page.getViewport({ scale: 1 });
    // The first page converted sets the page size of the whole document.
    size ??= { width: viewport.width, height: viewport.height };
    let images: PageImage[] = [];
    if (options.images === false) {
      // Fonts reach the page's object store while its drawing is listed;
      // without this their bold and italic would go unread.
      await page.getOperatorList();
    } else {
      images = await findPageImages(page as unknown as ImagePage, viewport.transform, pdfjsLib.OPS, raster);
    }
    const items = await textItems(page);
    const lines = readingOrder(items, viewport.transform, pageFontStyles(page, items));
    return { blocks: mergeByPosition(groupParagraphs(lines), images) };
  });
  const { width, height } = size ?? { width: 612, height: 792 };
  return buildDocx({ title: options.title, pageWidth: width, pageHeight: height, pages });
}
