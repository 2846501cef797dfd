// Freehand ink: each stroke as the smoothed path the editor draws.
import { inkPath } from "../../model/layout";
import type { InkObject } from "../../model/records";
import { colorOf } from "../colors";
import { inObjectBox, strokeSvgPath, type OverlayWriter } from "./writing";

export const inkWriter: OverlayWriter<InkObject> = {
  draw: async (_ctx, page, obj) =>
    inObjectBox(page, obj, () => {
      const w = obj.width;
      const h = obj.height;
      for (const strokePoints of obj.strokes) {
        const scaled = strokePoints.map((v, i) => (i % 2 === 0 ? v * w : v * h));
        const path = inkPath(scaled);
        if (!path) continue;
        strokeSvgPath(page, path, h, colorOf(obj.color), obj.strokeWidth, obj.opacity);
      }
    }),
  comment: null,
};
