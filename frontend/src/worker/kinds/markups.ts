// Marks made from a text selection: highlight boxes multiplied into the
// page, underline and strike bars, squiggles; a markup's comment becomes a
// note annotation at its first box.
import { BlendMode } from "pdf-lib";

import { markupBar } from "../../model/layout";
import type { MarkupObject } from "../../model/records";
import { colorOf } from "../colors";
import { inObjectBox, strokeSvgPath, type OverlayWriter } from "./writing";

export const markupWriter: OverlayWriter<MarkupObject> = {
  draw: async (_ctx, page, obj) =>
    inObjectBox(page, obj, () => {
      const h = obj.height;
      const color = colorOf(obj.color);
      const op = obj.opacity;
      for (const R of obj.rects) {
        if (obj.style === "highlight") {
          page.drawRectangle({
            x: R.x,
            y: h - R.y - R.height,
            width: R.width,
            height: R.height,
            color,
            opacity: op,
            blendMode: BlendMode.Multiply,
            borderColor: undefined,
          });
          continue;
        }
        const bar = markupBar(obj.style, R);
        if (!bar) continue;
        if (bar.kind === "bar") {
          page.drawRectangle({ x: bar.x, y: h - bar.y - bar.height, width: bar.width, height: bar.height, color, opacity: op, borderColor: undefined });
        } else {
          strokeSvgPath(page, bar.path, h, color, bar.lineWidth, op);
        }
      }
    }),
  comment: (obj) => {
    if (!obj.comment || obj.comment.text.trim() === "") return null;
    const R = obj.rects[0] ?? { x: 0, y: 0 };
    return { comment: obj.comment, x: obj.x + R.x - 18, y: obj.y + R.y - 4, color: obj.color };
  },
};
