// One page per image: fitted to the image, or an A4 or Letter page turned to
// follow the image's orientation, the image centred and scaled to the margin.

import { jpegOrientation, orientedImageMatrix } from "../model/exifOrientation";
import type { ImageAsset } from "../model/model";
import { pxToPt } from "../model/model";

export type ImagePageSize = "fit" | "a4" | "letter";

export interface ImagesToPdfOptions {
  pageSize: ImagePageSize;
  /** Points on every side. */
  margin: number;
}

const fixedSizes = { a4: [595.28, 841.89], letter: [612, 792] } as const;

export interface ImagePlacement {
  page: [number, number];
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Where an image of w × h pixels goes, in points. */
export function placeImage(w: number, h: number, { pageSize, margin: m }: ImagesToPdfOptions): ImagePlacement {
  let pw: number;
  let ph: number;
  if (pageSize === "fit") {
    pw = w * pxToPt + 2 * m;
    ph = h * pxToPt + 2 * m;
  } else {
    const [a, b] = fixedSizes[pageSize];
    [pw, ph] = w > h ? [b, a] : [a, b];
  }
  const boxW = Math.max(1, pw - 2 * m);
  const boxH = Math.max(1, ph - 2 * m);
  const scale = Math.min(boxW / w, boxH / h);
  const width = w * scale;
  const height = h * scale;
  return { page: [pw, ph], x: (pw - width) / 2, y: (ph - height) / 2, width, height };
}

export async function imagesToPdf(images: readonly ImageAsset[], options: ImagesToPdfOptions): Promise<Uint8Array> {
  if (images.length === 0) throw new Error("Add at least one image.");
  const { PDFDocument, concatTransformationMatrix, popGraphicsState, pushGraphicsState } = await import("pdf-lib");
  const doc = await PDFDocument.create();
  for (const asset of images) {
    const image = asset.mime === "image/jpeg" ? await doc.embedJpg(asset.bytes) : await doc.embedPng(asset.bytes);
    // The asset's size is the shown one; a turned JPEG is turned into it.
    const at = placeImage(asset.w, asset.h, options);
    const page = doc.addPage(at.page);
    const turn = asset.mime === "image/jpeg" ? jpegOrientation(asset.bytes) : 1;
    if (turn === 1) page.drawImage(image, { x: at.x, y: at.y, width: at.width, height: at.height });
    else {
      page.pushOperators(pushGraphicsState(), concatTransformationMatrix(1, 0, 0, 1, at.x, at.y));
      page.pushOperators(concatTransformationMatrix(...orientedImageMatrix(turn, at.width, at.height)));
      page.drawImage(image, { x: 0, y: 0, width: 1, height: 1 });
      page.pushOperators(popGraphicsState());
    }
  }
  doc.setProducer("Vornelo PDF");
  return doc.save({ useObjectStreams: true });
}
