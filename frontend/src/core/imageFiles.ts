// Image files as pages and as image objects. Decoding uses the platform's
// own decoder (createImageBitmap), so every format the webview reads works.

import { PDFDocument, concatTransformationMatrix } from "pdf-lib";
import { jpegOrientation, orientedImageMatrix, swapsSides } from "../model/exifOrientation";
import type { ImageAsset } from "../model/model";
import { pxToPt } from "../model/model";

const encodeFailed = "Couldn't encode image";

/** What the bytes are, for the two formats PDFs embed directly. */
export function sniffImageMime(bytes: Uint8Array): "image/png" | "image/jpeg" | null {
  if (bytes.length >= 4 && bytes[0] === 137 && bytes[1] === 80 && bytes[2] === 78 && bytes[3] === 71) {
    return "image/png";
  }
  if (bytes.length >= 2 && bytes[0] === 255 && bytes[1] === 216) return "image/jpeg";
  return null;
}

export type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;

export function makeCanvas(width: number, height: number): AnyCanvas {
  if (typeof document !== "undefined") {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  }
  return new OffscreenCanvas(width, height);
}

/** The canvas encoded as PNG or JPEG (quality 0 to 1); null when the platform gives no image. */
export async function encodeCanvas(
  canvas: AnyCanvas,
  mime: "image/png" | "image/jpeg",
  quality?: number,
): Promise<Uint8Array | null> {
  let blob: Blob | null;
  if ("convertToBlob" in canvas) {
    try {
      blob = await canvas.convertToBlob({ type: mime, quality });
    } catch {
      blob = null;
    }
  } else {
    blob = await new Promise<Blob | null>((resolve) => {
      try {
        canvas.toBlob(resolve, mime, quality);
      } catch {
        // A tainted or zero-sized canvas throws instead of giving null.
        resolve(null);
      }
    });
  }
  return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
}

export async function canvasToPng(canvas: AnyCanvas): Promise<Uint8Array> {
  const bytes = await encodeCanvas(canvas, "image/png");
  if (!bytes) throw new Error(encodeFailed);
  return bytes;
}

async function decodeImage(bytes: Uint8Array): Promise<ImageBitmap> {
  return createImageBitmap(new Blob([bytes as BlobPart]));
}

async function drawToPng(bitmap: ImageBitmap): Promise<Uint8Array> {
  const canvas = makeCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext("2d") as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!ctx) throw new Error(encodeFailed);
  ctx.drawImage(bitmap, 0, 0);
  return canvasToPng(canvas);
}

/** Any decodable image re-encoded as PNG, with its pixel size. */
export async function imageToPng(bytes: Uint8Array): Promise<{ png: Uint8Array; w: number; h: number }> {
  const bitmap = await decodeImage(bytes);
  try {
    return { png: await drawToPng(bitmap), w: bitmap.width, h: bitmap.height };
  } finally {
    bitmap.close();
  }
}

/**
 * A one-page PDF showing the image at 96 pixels per inch. PNG and JPEG bytes
 * are embedded as they are, chosen by what the bytes hold (a file's
 * extension can lie); other formats are converted to PNG first.
 */
export async function imageToPdf(bytes: Uint8Array): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  let mime = sniffImageMime(bytes);
  let data = bytes;
  if (!mime) {
    data = (await imageToPng(bytes)).png;
    mime = "image/png";
  }
  const image = mime === "image/jpeg" ? await doc.embedJpg(data) : await doc.embedPng(data);
  // A turned JPEG is shown turned, on a page of the shown shape.
  const turn = mime === "image/jpeg" ? jpegOrientation(data) : 1;
  const [w, h] = swapsSides(turn) ? [image.height, image.width] : [image.width, image.height];
  const width = w * pxToPt;
  const height = h * pxToPt;
  const page = doc.addPage([width, height]);
  if (turn === 1) page.drawImage(image, { x: 0, y: 0, width, height });
  else {
    page.pushOperators(concatTransformationMatrix(...orientedImageMatrix(turn, width, height)));
    page.drawImage(image, { x: 0, y: 0, width: 1, height: 1 });
  }
  return doc.save();
}

/** PNG and JPEG stay as they are; anything else becomes PNG of the same size. */
export async function toImageAsset(bytes: Uint8Array): Promise<ImageAsset> {
  const bitmap = await decodeImage(bytes);
  try {
    const mime = sniffImageMime(bytes);
    if (mime) return { bytes, mime, w: bitmap.width, h: bitmap.height };
    return { bytes: await drawToPng(bitmap), mime: "image/png", w: bitmap.width, h: bitmap.height };
  } finally {
    bitmap.close();
  }
}
