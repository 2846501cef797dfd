// Signature images from the three ways of making one: the drawing pad, a
// typed name and an uploaded picture. Each ends as a PNG cropped to its ink.

import { canvasToPng, makeCanvas, type AnyCanvas } from "../core/imageFiles";
import type { FontEntry } from "../model/text/fontCatalogue";
import { clearPaper, inkBounds, workingSize } from "./inkPixels";

type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

function context(canvas: AnyCanvas, frequentReads = false): Context2D {
  const ctx = canvas.getContext("2d", { willReadFrequently: frequentReads }) as Context2D | null;
  if (!ctx) throw new Error("Couldn't draw the signature");
  return ctx;
}

/** A new canvas holding the ink's box grown by the margin; null when there is no ink. */
export function trimToInk(canvas: AnyCanvas, margin = 6): AnyCanvas | null {
  const ctx = context(canvas, true);
  const image = ctx.getImageData(0, 0, canvas.width, canvas.height);
  const box = inkBounds(image.data, canvas.width, canvas.height, margin);
  if (!box) return null;
  const out = makeCanvas(box.width, box.height);
  context(out).putImageData(ctx.getImageData(box.x, box.y, box.width, box.height), 0, 0);
  return out;
}

export const blankPictureText = "No signature found in that image (it looks blank).";

/** A photo or scan of a signature as a PNG with the paper made transparent, cropped to the ink. */
export async function removeBackground(bytes: Uint8Array): Promise<Uint8Array> {
  const bitmap = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>]));
  let canvas: AnyCanvas;
  try {
    const size = workingSize(bitmap.width, bitmap.height);
    canvas = makeCanvas(size.width, size.height);
    const ctx = context(canvas, true);
    ctx.drawImage(bitmap, 0, 0, size.width, size.height);
    const image = ctx.getImageData(0, 0, size.width, size.height);
    clearPaper(image.data);
    ctx.putImageData(image, 0, 0);
  } finally {
    bitmap.close();
  }
  const trimmed = trimToInk(canvas, 6);
  if (!trimmed) throw new Error(blankPictureText);
  return canvasToPng(trimmed);
}

/** The CSS family a typed signature is set in: the first of the entry's list, unquoted. */
export function scriptFamily(font: Pick<FontEntry, "css">): string {
  return font.css.split(",")[0]!.trim().replace(/^["']|["']$/g, "").trim();
}

const typedSize = 120;

/** A typed name set in a script font: PNG bytes, or null when the name leaves no ink. */
export async function typedSignaturePng(name: string, font: Pick<FontEntry, "css">, ink: string): Promise<Uint8Array | null> {
  const family = scriptFamily(font);
  const face = `${typedSize}px "${family}"`;
  await document.fonts.load(face).catch(() => []);
  const probe = context(makeCanvas(1, 1));
  probe.font = face;
  const width = Math.ceil(probe.measureText(name).width) + 80;
  const canvas = makeCanvas(width, 240);
  const ctx = context(canvas);
  ctx.font = face;
  ctx.fillStyle = ink;
  ctx.textBaseline = "middle";
  ctx.fillText(name, 40, 120);
  const trimmed = trimToInk(canvas, 8);
  return trimmed ? canvasToPng(trimmed) : null;
}
