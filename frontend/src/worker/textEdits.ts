// Retyped runs of existing text: a cover over the old run and the new text
// on its baseline, in the run's own font where that can show the text.
import type { PDFPage } from "pdf-lib";

import type { TextEdit } from "../model/records";
import type { BuildContext } from "./buildContext";
import { fontCoversText, restrictToCharset, standardFamilyFor, type CachedFont, type FontCache } from "./fontCache";
import { colorOf } from "./colors";
import { viewBox } from "./pdfObjects";
import { editFontStyle, pageFontLook, type FontStyle } from "./fontFacts";

export interface EditFont extends CachedFont {
  source: string;
}

/**
 * The font of a retyped run. `look` is the run's look as its page's font
 * tells it (descriptor flags, weight, italic angle, program): a fallback to
 * the standard families keeps that weight, slant and serif or fixed pitch.
 */
export async function resolveEditFont(cache: FontCache, edit: TextEdit, look: FontStyle = edit.font): Promise<EditFont> {
  const ref = edit.font;
  if (edit.fontFamily) {
    const f = await cache.get(edit.fontFamily, ref.bold, ref.italic);
    return { ...f, source: `override:${edit.fontFamily}` };
  }
  for (const [prefix, source] of [
    ["emb:", "emb"],
    ["sys:", "sys"],
  ] as const) {
    const key = prefix + ref.key;
    const bytes = cache.file(key);
    if (!bytes || !fontCoversText(bytes, edit.text)) continue;
    try {
      const f = await cache.bytes(key, bytes);
      return { ...f, source };
    } catch {
      // A font file that can't be embedded: the next source is tried.
    }
  }
  const f = await cache.get(standardFamilyFor(look), look.bold, look.italic);
  return { ...f, source: "std14" };
}

export async function drawTextEdits(
  ctx: BuildContext,
  page: PDFPage,
  edits: readonly TextEdit[] | undefined,
  log?: string[],
): Promise<void> {
  if (!edits || edits.length === 0) return;
  const B = viewBox(page);
  for (const edit of edits) {
    if (edit.text === edit.original && !edit.fontFamily) continue;
    const font = await resolveEditFont(ctx.fonts, edit, editFontStyle(edit.font, pageFontLook(page, edit.font.name)));
    log?.push(`${edit.id}:${font.source}`);
    const text = restrictToCharset(edit.text.replace(/\r\n?|\n/g, " "), font.chars);
    const w = text === "" ? 0 : font.font.widthOfTextAtSize(text, edit.size);
    const pad = Math.max(0.6, 0.04 * edit.size);
    page.drawRectangle({
      x: B.x + edit.x - pad,
      y: B.y + B.height - (edit.y + edit.height) - pad,
      width: Math.max(edit.width, w) + 2 * pad,
      height: edit.height + 2 * pad,
      color: colorOf(edit.bgColor),
      borderWidth: 0,
    });
    if (text !== "") {
      page.drawText(text, {
        x: B.x + edit.x,
        y: B.y + B.height - edit.baseline,
        size: edit.size,
        font: font.font,
        color: colorOf(edit.color),
      });
    }
  }
}
