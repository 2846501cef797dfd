// Small copies of pages already drawn. A box that comes into view with
// nothing drawn (scrolled back to after its bitmap was freed, or a page the
// rail has already drawn) shows one at once, stretched, instead of a white
// box while its sharp drawing waits its turn.
//
// The most recently used copies stay bitmaps, shown in the same frame. Older
// ones are kept as JPEG files of a few kilobytes instead of about 300 KB of
// pixels each, and decoded when their page comes back: paging through a long
// document keeps many more pages covered in far less memory.

import { releaseCanvas } from "./pageRender";

/** The longer side of a kept copy, in pixels: about a thumbnail's size. */
export const previewSide = 240;
/** How many copies stay bitmaps; older ones are packed. */
export const bitmapLimit = 24;
/** How many pages keep a copy at all; the least recently used goes first. */
export const previewLimit = 256;
// Good enough for a picture shown stretched for a moment.
const packQuality = 0.8;

interface Kept {
  bitmap: HTMLCanvasElement | null;
  packed: Blob | null;
  width: number;
}

// In the order of use, oldest first.
const kept = new Map<string, Kept>();
let bitmaps = 0;
// Bitmaps whose file is being made.
const packing = new WeakSet<HTMLCanvasElement>();

function dropBitmap(entry: Kept): void {
  if (!entry.bitmap) return;
  releaseCanvas(entry.bitmap);
  entry.bitmap = null;
  bitmaps--;
}

function forget(key: string): void {
  const entry = kept.get(key);
  if (!entry) return;
  kept.delete(key);
  dropBitmap(entry);
}

// Packs the oldest bitmaps beyond the limit. The bitmap stays until its file
// is made, so a page shown meanwhile still has its copy at once.
function packOldest(): void {
  let over = bitmaps - bitmapLimit;
  for (const [key, entry] of kept) {
    if (over <= 0) break;
    const bitmap = entry.bitmap;
    if (!bitmap) continue;
    over--;
    if (packing.has(bitmap)) continue;
    packing.add(bitmap);
    const done = (blob: Blob | null) => {
      packing.delete(bitmap);
      // Replaced or forgotten meanwhile: that copy is not this one.
      if (kept.get(key) !== entry || entry.bitmap !== bitmap) return;
      // Used again meanwhile: it stays a bitmap while it is among the recent ones.
      if (recentRank(key) < bitmapLimit) return;
      if (blob) entry.packed = blob;
      dropBitmap(entry);
      if (!entry.packed) kept.delete(key);
    };
    try {
      bitmap.toBlob(done, "image/jpeg", packQuality);
    } catch {
      done(null);
    }
  }
}

// 0 for the most recently used copy.
function recentRank(key: string): number {
  const keys = [...kept.keys()];
  const at = keys.lastIndexOf(key);
  return at < 0 ? Infinity : keys.length - 1 - at;
}

function touch(key: string, entry: Kept): void {
  kept.delete(key);
  kept.set(key, entry);
}

/** Keeps a small copy of `canvas`, the picture that `key` names. */
export function keepPreview(key: string, canvas: HTMLCanvasElement): void {
  if (canvas.width === 0 || canvas.height === 0) return;
  const k = Math.min(1, previewSide / Math.max(canvas.width, canvas.height));
  const width = Math.max(1, Math.round(canvas.width * k));
  const old = kept.get(key);
  // The same picture, already kept larger (the rail's thumbnail drawn after
  // the page): the larger copy serves both.
  if (old && old.width > width) {
    touch(key, old);
    return;
  }
  const copy = old?.bitmap ?? document.createElement("canvas");
  if (old) kept.delete(key);
  copy.width = width;
  copy.height = Math.max(1, Math.round(canvas.height * k));
  const ctx = copy.getContext("2d");
  if (!ctx) {
    if (old) dropBitmap(old);
    releaseCanvas(copy);
    return;
  }
  ctx.drawImage(canvas, 0, 0, copy.width, copy.height);
  if (!old?.bitmap) bitmaps++;
  // A new picture makes any packed one of the key stale.
  kept.set(key, { bitmap: copy, packed: null, width });
  for (const oldest of kept.keys()) {
    if (kept.size <= previewLimit) break;
    forget(oldest);
  }
  packOldest();
}

// A copy shown in a box narrower than itself (a thumbnail) is drawn at the
// box's size: the box holds no more pixels than it shows.
function shownSize(canvas: HTMLCanvasElement, width: number, height: number): [number, number] {
  const ratio = (typeof window !== "undefined" && window.devicePixelRatio) || 1;
  const room = canvas.clientWidth * ratio;
  const k = room > 0 && room < width ? room / width : 1;
  return [Math.max(1, Math.round(width * k)), Math.max(1, Math.round(height * k))];
}

/**
 * Shows the kept copy for `key` in `canvas`: a bitmap at once, a packed copy
 * once it is decoded, and then only while `wanted()` still holds (the page's
 * own drawing, or the box leaving view, overtakes it). False when there is
 * no copy.
 */
export function showPreview(key: string, canvas: HTMLCanvasElement, wanted: () => boolean = () => true): boolean {
  const entry = kept.get(key);
  if (!entry) return false;
  touch(key, entry);
  const { bitmap, packed } = entry;
  if (bitmap) {
    const ctx = canvas.getContext("2d");
    if (!ctx) return false;
    [canvas.width, canvas.height] = shownSize(canvas, bitmap.width, bitmap.height);
    ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    return true;
  }
  if (!packed || typeof createImageBitmap !== "function") return false;
  void createImageBitmap(packed).then(
    (image) => {
      try {
        if (!wanted()) return;
        const ctx = canvas.getContext("2d");
        if (!ctx) return;
        [canvas.width, canvas.height] = shownSize(canvas, image.width, image.height);
        ctx.drawImage(image, 0, 0, canvas.width, canvas.height);
      } finally {
        image.close();
      }
    },
    // A file that can't be decoded is no copy: the page draws as if there were none.
    () => {
      if (kept.get(key) === entry) kept.delete(key);
    },
  );
  return true;
}
