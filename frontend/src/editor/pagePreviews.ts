// Small copies of pages already drawn. A box that comes into view with
// nothing drawn (scrolled back to after its bitmap was freed, or a page the
// rail has already drawn) shows one at once, stretched, instead of a white
// box while its sharp drawing waits its turn.

import { releaseCanvas } from "./pageRender";

/** The longer side of a kept copy, in pixels: about a thumbnail's size. */
export const previewSide = 240;
/** How many pages keep a copy; the least recently used goes first. */
export const previewLimit = 96;

// In the order of use, oldest first.
const kept = new Map<string, HTMLCanvasElement>();

/** Keeps a small copy of `canvas`, the picture that `key` names. */
export function keepPreview(key: string, canvas: HTMLCanvasElement): void {
  if (canvas.width === 0 || canvas.height === 0) return;
  const k = Math.min(1, previewSide / Math.max(canvas.width, canvas.height));
  let copy = kept.get(key);
  kept.delete(key);
  copy ??= document.createElement("canvas");
  copy.width = Math.max(1, Math.round(canvas.width * k));
  copy.height = Math.max(1, Math.round(canvas.height * k));
  const ctx = copy.getContext("2d");
  if (!ctx) return;
  ctx.drawImage(canvas, 0, 0, copy.width, copy.height);
  kept.set(key, copy);
  for (const [old, c] of kept) {
    if (kept.size <= previewLimit) break;
    kept.delete(old);
    releaseCanvas(c);
  }
}

/** Draws the kept copy for `key` into `canvas`; false when there is none. */
export function showPreview(key: string, canvas: HTMLCanvasElement): boolean {
  const copy = kept.get(key);
  const ctx = copy && canvas.getContext("2d");
  if (!copy || !ctx) return false;
  kept.delete(key);
  kept.set(key, copy);
  canvas.width = copy.width;
  canvas.height = copy.height;
  ctx.drawImage(copy, 0, 0);
  return true;
}
