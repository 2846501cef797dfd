// Images and signatures: the picture embedded once per build and stretched
// over the box.
import { concatTransformationMatrix } from "pdf-lib";

import { jpegOrientation, orientedImageMatrix } from "../../model/exifOrientation";
import type { ImageObject } from "../../model/records";
import { cachedImage } from "../buildContext";
import { inObjectBox, type OverlayWriter } from "./writing";

export const imageWriter: OverlayWriter<ImageObject> = {
  draw: async (ctx, page, obj) => {
    const image = await cachedImage(ctx, obj.assetId, obj.bytes, obj.mime);
    inObjectBox(page, obj, () => {
      const w = obj.width;
      const h = obj.height;
      const op = obj.opacity;
      // The box has the picture's shown shape; a turned JPEG is turned into it.
      const turn = obj.mime === "image/jpeg" ? jpegOrientation(obj.bytes) : 1;
      if (turn === 1) page.drawImage(image, { x: 0, y: 0, width: w, height: h, opacity: op });
      else {
        page.pushOperators(concatTransformationMatrix(...orientedImageMatrix(turn, w, h)));
        page.drawImage(image, { x: 0, y: 0, width: 1, height: 1, opacity: op });
      }
    });
  },
  comment: null,
};
