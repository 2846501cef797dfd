// The pixel work behind saved signatures, on plain RGBA arrays so it runs
// (and is tested) without a canvas: where the ink is, paper made clear, and
// the pen's width as it speeds up and slows down.

export interface PixelBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Alpha at or below this is anti-aliasing dust, not ink.
const inkAlpha = 8;

/** The ink's bounding box grown by `margin` and held inside the image; null without ink. */
export function inkBounds(data: ArrayLike<number>, width: number, height: number, margin: number): PixelBox | null {
  let minX = width;
  let minY = height;
  let maxX = -1;
  let maxY = -1;
  for (let y = 0; y < height; y++) {
    const row = y * width * 4;
    for (let x = 0; x < width; x++) {
      if (data[row + x * 4 + 3]! > inkAlpha) {
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
      }
    }
  }
  if (maxX < 0) return null;
  const x0 = Math.max(0, minX - margin);
  const y0 = Math.max(0, minY - margin);
  const x1 = Math.min(width - 1, maxX + margin);
  const y1 = Math.min(height - 1, maxY + margin);
  return { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 };
}

/** How much of a pixel's alpha stays: dark ink all, paper none, a soft ramp between. */
export function paperKeep(luminance: number): number {
  if (luminance <= 170) return 1;
  if (luminance >= 235) return 0;
  return (235 - luminance) / 65;
}

/** Makes the paper of a photographed signature transparent, in place. */
export function clearPaper(data: Uint8ClampedArray | Uint8Array): void {
  for (let i = 0; i < data.length; i += 4) {
    const l = 0.299 * data[i]! + 0.587 * data[i + 1]! + 0.114 * data[i + 2]!;
    data[i + 3] = Math.round(data[i + 3]! * paperKeep(l));
  }
}

// Photos are worked at this size at most: enough for a signature, and the
// per-pixel pass stays quick on a phone's 12-megapixel picture.
export const maxUploadSide = 1600;

/** The working size of a picture: never enlarged, the longer side at most `maxUploadSide`. */
export function workingSize(width: number, height: number): { width: number; height: number } {
  const f = Math.min(1, maxUploadSide / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * f)), height: Math.max(1, Math.round(height * f)) };
}

/** The pen's next width: a slow stroke swells towards 3.2 r, a fast one thins towards 1.4 r. */
export function nextPenWidth(width: number, speed: number, ratio: number): number {
  return 0.7 * width + 0.3 * Math.max(1.4, 3.2 - 0.9 * speed) * ratio;
}

export const penStartWidth = 2.6;
