// The text of a source page, fetched from the renderer once per renderer page
// and shared by the text layer, find and the existing-text editor. A failed
// request is dropped from its cache, so the next call tries again.
//
// The renderer keeps every page object it has read until its document
// closes, so nothing here may hang off those for good: the items, indexes
// and runs are kept for the most recently used pages only, and find keeps
// just the plain text of the pages it searched, within a budget, so a search
// after the first one reads the renderer again only for pages that match.
import type { PDFPageProxy } from "pdfjs-dist";

import { getPageProxy } from "../loader";
import type { Source } from "../../model/model";
import { ocrTextItems } from "../../model/text/ocrWords";
import type { OcrPageText } from "../../model/records";
import {
  buildPageTextIndex,
  type PageFindText,
  type PageTextIndex,
  type RendererTextItem,
  type RendererTextStyles,
} from "../../model/text/pageTextIndex";

export interface PageTextContent {
  items: RendererTextItem[];
  styles: RendererTextStyles;
}

export interface PageText {
  page: PDFPageProxy;
  content: PageTextContent;
}

/**
 * How many pages' text each cache keeps: a screenful of page boxes in the
 * smallest zoom and both windows around it, with room to spare.
 */
export const recentPageLimit = 48;

/**
 * Values by key, in the order of use: the least recently used go while the
 * sizes of all add up to more than `budget`, but never the newest.
 */
export function sizedCache<K, V>(budget: number, sizeOf: (value: V) => number) {
  const entries = new Map<K, V>();
  let total = 0;
  const drop = (key: K) => {
    const value = entries.get(key);
    if (value === undefined) return;
    entries.delete(key);
    total -= sizeOf(value);
  };
  return {
    get(key: K): V | undefined {
      const value = entries.get(key);
      if (value !== undefined) {
        entries.delete(key);
        entries.set(key, value);
      }
      return value;
    },
    set(key: K, value: V): void {
      drop(key);
      entries.set(key, value);
      total += sizeOf(value);
      for (const oldest of entries.keys()) {
        if (total <= budget || oldest === key) break;
        drop(oldest);
      }
    },
    /** The value without counting as a use. */
    peek: (key: K): V | undefined => entries.get(key),
    delete: drop,
    get size() {
      return entries.size;
    },
  };
}

// Caches a promise per renderer page for the `limit` pages most recently
// asked for; a rejected one is removed so that a transient failure (a worker
// restart, a cancelled load) isn't remembered.
export function pageCache<T>(limit = recentPageLimit): (page: PDFPageProxy, make: () => Promise<T>) => Promise<T> {
  const entries = sizedCache<PDFPageProxy, Promise<T>>(limit, () => 1);
  return (page, make) => {
    let entry = entries.get(page);
    if (!entry) {
      const made = make();
      entry = made;
      entries.set(page, made);
      made.catch(() => {
        if (entries.peek(page) === made) entries.delete(page);
      });
    }
    return entry;
  };
}

const contents = pageCache<PageTextContent>();

const indexes = pageCache<PageTextIndex>();

export async function pageTextContent(source: Source, index: number): Promise<PageText> {
  const page = await getPageProxy(source.pdf, index);
  const content = await contents(page, async () => {
    // A failure is not cached (above), so a later call asks the renderer again.
    // A slow page is waited for: its text, find hits and edit runs would be
    // missing otherwise, while the renderer goes on reading it anyway.
    const c = await page.getTextContent();
    return { items: c.items as RendererTextItem[], styles: c.styles as RendererTextStyles };
  });
  return { page, content };
}

export async function pageTextIndex(source: Source, index: number): Promise<PageTextIndex> {
  const page = await getPageProxy(source.pdf, index);
  return indexes(page, async () => {
    const { content } = await pageTextContent(source, index);
    return buildPageTextIndex(content.items, content.styles, page.view);
  });
}

// Recognised words a page got in this session are not in its source until
// the file is read again; find reads them with the page's own text. One
// recognition result belongs to one page, so it keys its index.
const withOcr = new WeakMap<OcrPageText, Promise<PageTextIndex>>();

/** The page's text index with the words recognised on it, or its own index without any. */
export function pageTextIndexWithOcr(source: Source, index: number, ocr: OcrPageText | undefined): Promise<PageTextIndex> {
  if (!ocr || ocr.words.length === 0) return pageTextIndex(source, index);
  let entry = withOcr.get(ocr);
  if (!entry) {
    const made = (async () => {
      const { page, content } = await pageTextContent(source, index);
      const items = [...content.items, { str: "", hasEOL: true }, ...ocrTextItems(ocr, page.view)];
      return buildPageTextIndex(items, content.styles, page.view);
    })();
    entry = made;
    withOcr.set(ocr, made);
    made.catch(() => {
      if (withOcr.get(ocr) === made) withOcr.delete(ocr);
    });
  }
  return entry;
}

// ---- the text find searches ---------------------------------------------------

/**
 * UTF-16 code units of searched text kept over all documents (the text and
 * its lower case each count): some thousands of pages of running text in a
 * few megabytes; beyond it the least recently searched pages are read again.
 */
export const findTextBudget = 8_000_000;

const findTexts = sizedCache<PDFPageProxy, PageFindText>(findTextBudget, (t) => t.text.length + t.lower.length + (t.breaks?.length ?? 0) * 2);

/** The page's text as find matches in it: kept well beyond the recent pages. */
export async function pageFindText(source: Source, index: number): Promise<PageFindText> {
  const page = await getPageProxy(source.pdf, index);
  const kept = findTexts.get(page);
  if (kept) return kept;
  const { text, lower, breaks } = await pageTextIndex(source, index);
  const found: PageFindText = breaks ? { text, lower, breaks } : { text, lower };
  findTexts.set(page, found);
  return found;
}
