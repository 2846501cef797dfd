// Text boxes: background, border and the lines of the shared text layout,
// with underline and strike bars from the font's own metrics.
import { setCharacterSpacing, type PDFPage } from "pdf-lib";

import { isBlankText, layoutTextBox, textBoxLayoutInput } from "../../model/layout";
import type { TextObject } from "../../model/records";
import { colorOf } from "../colors";
import { inObjectBox, type OverlayWriter, type TextFontLike } from "./writing";

export const textWriter: OverlayWriter<TextObject> = {
  draw: async (ctx, page, obj) => {
    // Blank text needs no font: one that can't be embedded must not fail the build for it.
    const font = isBlankText(obj) ? null : await ctx.fonts.text(obj.fontFamily, obj.bold, obj.italic);
    inObjectBox(page, obj, () => drawTextBox(page, obj, font));
  },
  comment: null,
};

function drawTextBox(page: PDFPage, obj: TextObject, font: TextFontLike | null): void {
  const input = textBoxLayoutInput(obj);
  const w = obj.width;
  const h = obj.height;
  const op = obj.opacity;
  if (obj.bg) {
    page.drawRectangle({ x: 0, y: 0, width: w, height: h, color: colorOf(obj.bg), opacity: op, borderColor: undefined });
  }
  const b = input.borderWidth;
  if (obj.border && b > 0) {
    page.drawRectangle({
      x: b / 2,
      y: b / 2,
      width: Math.max(0, w - b),
      height: Math.max(0, h - b),
      borderColor: colorOf(obj.border),
      borderWidth: b,
      borderOpacity: op,
      color: undefined,
    });
  }
  if (!font || isBlankText(obj)) return;
  const layout = layoutTextBox(input, font.metrics);
  const ls = input.letterSpacing;
  if (ls !== 0) page.pushOperators(setCharacterSpacing(ls));
  const m = font.metrics;
  const size = obj.fontSize;
  for (const line of layout.lines) {
    if (line.text === "") continue;
    const baseY = h - line.baseline;
    page.drawText(line.text, { x: line.x, y: baseY, size, font: font.font, color: colorOf(obj.color), opacity: op });
    const barWidth = Math.max(0, line.width - (ls > 0 ? ls : 0));
    const g = Math.max(0.4, m.underlineThickness * size);
    const bar = (yy: number) =>
      page.drawRectangle({ x: line.x, y: yy, width: barWidth, height: g, color: colorOf(obj.color), opacity: op, borderColor: undefined });
    if (obj.underline) bar(baseY - m.underlineOffset * size - g / 2);
    if (obj.strike) bar(baseY + m.xHeight * size * 0.5 - g / 2);
  }
  if (ls !== 0) page.pushOperators(setCharacterSpacing(0));
}
