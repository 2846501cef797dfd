// The text of a source page, fetched from the renderer once per renderer page
// and shared by the text layer, find and the existing-text editor. A failed
// request is dropped from its cache, so the next call tries again.
import type { PDFPageProxy } from "pdfjs-dist";

import { getPageProxy } from "./loader";
import type { Source } from "../model/model";
import { pageTimeLimitMs, withTimeLimit } from "./timeLimit";
import { buildPageTextIndex, type PageTextIndex, type RendererTextItem, type RendererTextStyles } from "../model/pageTextIndex";

export interface PageTextContent {
  items: RendererTextItem[];
  styles: RendererTextStyles;
}

export interface PageText {
  page: PDFPageProxy;
  content: PageTextContent;
}

// Caches a promise per renderer page; a rejected one is removed so that a
// transient failure (a worker restart, a cancelled load) isn't remembered.
export function pageCache<T>(): (page: PDFPageProxy, make: () => Promise<T>) => Promise<T> {
  const entries = new WeakMap<PDFPageProxy, Promise<T>>();
  return (page, make) => {
    let entry = entries.get(page);
    if (!entry) {
      const made = make();
      entry = made;
      entries.set(page, made);
      made.catch(() => {
        if (entries.get(page) === made) entries.delete(page);
      });
    }
    return entry;
  };
}

const contents = pageCache<PageTextContent>();

export const pageTextErrorText = "The text of this page could not be read.";
const indexes = pageCache<PageTextIndex>();

export async function pageTextContent(source: Source, index: number): Promise<PageText> {
  const page = await getPageProxy(source.pdf, index);
  const content = await contents(page, async () => {
    // A failure is not cached (above), so a later call asks the renderer again.
    const c = await withTimeLimit(page.getTextContent(), pageTimeLimitMs, pageTextErrorText);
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
