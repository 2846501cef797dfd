// Where the renderer puts each character of a source page's text items: the
// page's operator list replayed (model/glyphLayout) with the fonts the
// renderer loaded for it. Read when marks are placed over text, not kept.
import type { PDFPageProxy } from "pdfjs-dist";

import type { Source } from "../../model/model";
import { matchItemGlyphs, placeGlyphs, type CharSpans, type GlyphFont, type GlyphOps } from "../../model/text/glyphLayout";
import { getPageProxy } from "../loader";
import { pageTextContent } from "./pageText";
import { pdfjsLib } from "./pdfjs";
import { pageTimeLimitMs, withTimeLimit } from "../timeLimit";

const ops: GlyphOps = pdfjsLib.OPS as unknown as GlyphOps;

// The fonts a list names, as the renderer resolved them; one it never
// resolves (or resolves to an error) counts as unknown.
async function listFonts(page: PDFPageProxy, fnArray: ArrayLike<number>, argsArray: ArrayLike<unknown>) {
  const names = new Set<string>();
  for (let i = 0; i < fnArray.length; i++) {
    const args = argsArray[i] as unknown[] | undefined;
    if (fnArray[i] === ops.setFont && typeof args?.[0] === "string") names.add(args[0]);
    if (fnArray[i] === ops.setGState && Array.isArray(args?.[0])) {
      for (const entry of args[0] as unknown[]) {
        if (Array.isArray(entry) && entry[0] === "Font" && Array.isArray(entry[1]) && typeof entry[1][0] === "string") names.add(entry[1][0]);
      }
    }
  }
  const fonts = new Map<string, GlyphFont | null>();
  await Promise.all(
    [...names].map(async (name) => {
      const font = await withTimeLimit(
        new Promise<unknown>((resolve) => page.commonObjs.get(name, resolve)),
        pageTimeLimitMs,
        "font",
      ).catch(() => null);
      fonts.set(name, font && typeof font === "object" && "fontMatrix" in font ? (font as GlyphFont) : null);
    }),
  );
  return fonts;
}

/** Per text item of the page (as `pageTextContent` lists them), its characters' places, or null where unknown. */
export async function pageCharSpans(source: Source, index: number): Promise<(CharSpans | null)[]> {
  const page = await getPageProxy(source.pdf, index);
  const { content } = await pageTextContent(source, index);
  // Waited for however long the page takes, as its text is (pageTextContent).
  const list = await page.getOperatorList({ annotationMode: pdfjsLib.AnnotationMode.DISABLE });
  const fonts = await listFonts(page, list.fnArray, list.argsArray);
  const glyphs = placeGlyphs(list.fnArray, list.argsArray, ops, (name) => fonts.get(name) ?? null);
  return matchItemGlyphs(content.items, glyphs);
}
