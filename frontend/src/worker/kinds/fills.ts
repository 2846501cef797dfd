// Highlights and whiteout: a filled box, a highlight multiplied into the page
// so the text beneath stays dark.
import { BlendMode } from "pdf-lib";

import type { HighlightObject, WhiteoutObject } from "../../model/records";
import { colorOf } from "../colors";
import { inObjectBox, type OverlayWriter } from "./writing";

function fillWriter(multiply: boolean): OverlayWriter<HighlightObject | WhiteoutObject> {
  return {
    draw: async (_ctx, page, obj) =>
      inObjectBox(page, obj, () =>
        page.drawRectangle({
          x: 0,
          y: 0,
          width: obj.width,
          height: obj.height,
          color: colorOf(obj.color),
          opacity: obj.opacity,
          borderColor: undefined,
          ...(multiply ? { blendMode: BlendMode.Multiply } : {}),
        }),
      ),
    comment: null,
  };
}

export const highlightWriter: OverlayWriter<HighlightObject> = fillWriter(true);
export const whiteoutWriter: OverlayWriter<WhiteoutObject> = fillWriter(false);
