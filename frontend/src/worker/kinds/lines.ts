// Lines and arrows: the shaft with round caps, an arrow's shaft stopping
// under its filled head.
import { LineCapStyle } from "pdf-lib";

import { arrowHead, arrowShaftEnd } from "../../model/layout";
import type { LineObject } from "../../model/records";
import { colorOf } from "../colors";
import { inObjectBox, type OverlayWriter } from "./writing";

export const lineWriter: OverlayWriter<LineObject> = {
  draw: async (_ctx, page, obj) =>
    inObjectBox(page, obj, () => {
      const w = obj.width;
      const h = obj.height;
      const op = obj.opacity;
      const sw = obj.strokeWidth;
      const x1 = obj.x1 * w;
      const y1 = obj.y1 * h;
      const x2 = obj.x2 * w;
      const y2 = obj.y2 * h;
      const end = obj.kind === "arrow" ? arrowShaftEnd(x1, y1, x2, y2, sw) : { x: x2, y: y2 };
      page.drawLine({
        start: { x: x1, y: h - y1 },
        end: { x: end.x, y: h - end.y },
        thickness: sw,
        color: colorOf(obj.color),
        opacity: op,
        lineCap: LineCapStyle.Round,
      });
      if (obj.kind === "arrow") {
        const p = arrowHead(x1, y1, x2, y2, sw);
        const path = `M ${p[0]} ${p[1]} L ${p[2]} ${p[3]} L ${p[4]} ${p[5]} Z`;
        page.drawSvgPath(path, { x: 0, y: h, color: colorOf(obj.color), opacity: op, borderColor: undefined });
      }
    }),
  comment: null,
};
