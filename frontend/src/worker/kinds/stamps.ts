// Stamps: a rounded frame round a bold label and an optional sub-line, in
// the standard bold face the editor measures them with.
import type { PDFPage } from "pdf-lib";

import { stampMetrics } from "../../model/layout";
import type { StampObject } from "../../model/records";
import { colorOf } from "../colors";
import { inObjectBox, type OverlayWriter, type TextFontLike } from "./writing";

export const stampWriter: OverlayWriter<StampObject> = {
  draw: async (ctx, page, obj) => {
    const font = await ctx.fonts.text("helvetica", true, false);
    inObjectBox(page, obj, () => drawStamp(page, obj, font));
  },
  comment: null,
};

function drawStamp(page: PDFPage, obj: StampObject, font: TextFontLike): void {
  const w = obj.width;
  const h = obj.height;
  const m = font.metrics;
  const label = m.encodable(obj.label);
  const sub = obj.sub ? m.encodable(obj.sub) : "";
  const layout = stampMetrics({ width: w, height: h, sub }, m.advance(label), m.advance(sub));
  const d = layout.stroke;
  const k = layout.corner;
  const L = d / 2;
  const T = d / 2;
  const R = w - d / 2;
  const Bm = h - d / 2;
  // Top-down coordinates; the SVG drawing flips them onto the box.
  const frame =
    `M ${L + k} ${T} L ${R - k} ${T} Q ${R} ${T} ${R} ${T + k} L ${R} ${Bm - k} Q ${R} ${Bm} ${R - k} ${Bm} ` +
    `L ${L + k} ${Bm} Q ${L} ${Bm} ${L} ${Bm - k} L ${L} ${T + k} Q ${L} ${T} ${L + k} ${T} Z`;
  const color = colorOf(obj.color);
  page.drawSvgPath(frame, { x: 0, y: h, borderColor: color, borderWidth: d, borderOpacity: obj.opacity, color: undefined });
  // Each line centred across the box on its own baseline.
  const line = (text: string, size: number, baseline: number) =>
    page.drawText(text, { x: (w - m.advance(text) * size) / 2, y: h - baseline, size, font: font.font, color, opacity: obj.opacity });
  line(label, layout.size, layout.labelBaseline);
  if (sub !== "") line(sub, layout.subSize, layout.subBaseline);
}
