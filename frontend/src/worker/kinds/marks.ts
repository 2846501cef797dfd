// Form marks (check, cross, dot, circle, line, checkbox): filled and
// stroked paths from the shared layout module.
import { LineJoinStyle, setLineJoin } from "pdf-lib";

import { markPath } from "../../model/layout";
import type { MarkObject } from "../../model/records";
import { colorOf } from "../colors";
import { inObjectBox, strokeSvgPath, type OverlayWriter } from "./writing";

const markKinds = new Set(["check", "cross", "dot", "circle", "line", "checkbox"]);

export const markWriter: OverlayWriter<MarkObject> = {
  draw: async (_ctx, page, obj) => {
    if (!markKinds.has(obj.mark)) throw new Error(`Unknown mark kind "${String(obj.mark)}".`);
    inObjectBox(page, obj, () => {
      const w = obj.width;
      const h = obj.height;
      const op = obj.opacity;
      page.pushOperators(setLineJoin(LineJoinStyle.Round));
      const paths = markPath(obj.mark, w, h, obj.strokeWidth);
      for (const p of paths.fill) {
        page.drawSvgPath(p, { x: 0, y: h, color: colorOf(obj.color), opacity: op, borderColor: undefined });
      }
      for (const p of paths.stroke) {
        strokeSvgPath(page, p, h, colorOf(obj.color), obj.strokeWidth, op);
      }
    });
  },
  comment: null,
};
