// What one build shares between its pages: the output document, its fonts
// and the images embedded so far.
import type { PDFDocument, PDFImage } from "pdf-lib";

import { FontCache } from "./fontCache";

export interface BuildContext {
  out: PDFDocument;
  fonts: FontCache;
  images: Map<string, Promise<PDFImage>>;
}

export function makeBuildContext(out: PDFDocument, fonts: Record<string, Uint8Array> | undefined): BuildContext {
  return { out, fonts: new FontCache(out, fonts), images: new Map() };
}

/** Embeds an image once per build under `key`. */
export function cachedImage(ctx: BuildContext, key: string, bytes: Uint8Array, mime: string): Promise<PDFImage> {
  let img = ctx.images.get(key);
  if (!img) {
    img = mime === "image/jpeg" ? ctx.out.embedJpg(bytes) : ctx.out.embedPng(bytes);
    ctx.images.set(key, img);
  }
  return img;
}
