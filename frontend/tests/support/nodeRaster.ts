// Canvases for the Word conversion's pictures under Node, where the page's
// own canvases don't exist: the renderer's optional Node canvas package.
import { createCanvas, type Canvas } from "@napi-rs/canvas";

import type { Raster, RasterKit } from "../../src/convert/pageImages";

export const nodeRaster: RasterKit = {
  create: (width, height) => createCanvas(width, height) as unknown as Raster,
  encode: async (canvas, mime, quality) => {
    const c = canvas as unknown as Canvas;
    const bytes = mime === "image/png" ? await c.encode("png") : await c.encode("jpeg", Math.round((quality ?? 0.92) * 100));
    return new Uint8Array(bytes);
  },
};
