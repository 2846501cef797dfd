// Rectangles and ellipses: the outline inset by half its stroke, so the
// stroke stays inside the box.
import type { ShapeObject } from "../../model/records";
import { colorOf } from "../colors";
import { inObjectBox, type OverlayWriter } from "./writing";

export const shapeWriter: OverlayWriter<ShapeObject> = {
  draw: async (_ctx, page, obj) =>
    inObjectBox(page, obj, () => {
      const w = obj.width;
      const h = obj.height;
      const op = obj.opacity;
      const sw = obj.strokeWidth;
      const border = {
        borderColor: sw > 0 ? colorOf(obj.color) : undefined,
        borderWidth: sw > 0 ? sw : 0,
        borderOpacity: op,
        color: obj.fill ? colorOf(obj.fill) : undefined,
        opacity: op,
      };
      if (obj.kind === "rect") {
        page.drawRectangle({ x: sw / 2, y: sw / 2, width: Math.max(0, w - sw), height: Math.max(0, h - sw), ...border });
      } else {
        page.drawEllipse({
          x: w / 2,
          y: h / 2,
          xScale: Math.max(0, (w - sw) / 2),
          yScale: Math.max(0, (h - sw) / 2),
          ...border,
        });
      }
    }),
  comment: null,
};
