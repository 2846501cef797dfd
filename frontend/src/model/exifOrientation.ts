// A JPEG's EXIF orientation: cameras store the sensor's pixels as they came
// and record how the picture is to be turned. The webview's decoder turns
// it on screen, so a PDF that embeds the bytes as they are must turn it too.

/** The orientation tag (1 to 8) of a JPEG; 1, "as stored", when it has none. */
export function jpegOrientation(bytes: Uint8Array): number {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return 1;
  let at = 2;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff) return 1;
    const marker = bytes[at + 1]!;
    // Start of scan: the metadata segments are behind us.
    if (marker === 0xda || marker === 0xd9) return 1;
    const length = (bytes[at + 2]! << 8) | bytes[at + 3]!;
    if (length < 2) return 1;
    if (marker === 0xe1) {
      const found = exifOrientation(bytes, at + 4, Math.min(bytes.length, at + 2 + length));
      if (found !== null) return found;
    }
    at += 2 + length;
  }
  return 1;
}

function exifOrientation(b: Uint8Array, start: number, end: number): number | null {
  // "Exif\0\0", then a TIFF header.
  if (end - start < 14 || String.fromCharCode(...b.subarray(start, start + 4)) !== "Exif" || b[start + 4] !== 0 || b[start + 5] !== 0) {
    return null;
  }
  const tiff = start + 6;
  const little = b[tiff] === 0x49 && b[tiff + 1] === 0x49;
  if (!little && !(b[tiff] === 0x4d && b[tiff + 1] === 0x4d)) return null;
  const u16 = (p: number) => (p + 2 > end ? -1 : little ? b[p]! | (b[p + 1]! << 8) : (b[p]! << 8) | b[p + 1]!);
  const u32 = (p: number) =>
    p + 4 > end ? -1 : little ? (b[p]! | (b[p + 1]! << 8) | (b[p + 2]! << 16)) + b[p + 3]! * 0x1000000 : b[p]! * 0x1000000 + ((b[p + 1]! << 16) | (b[p + 2]! << 8) | b[p + 3]!);
  const ifd = u32(tiff + 4);
  if (ifd < 0) return null;
  const count = u16(tiff + ifd);
  for (let i = 0; i < count; i++) {
    const entry = tiff + ifd + 2 + i * 12;
    if (entry + 12 > end) return null;
    if (u16(entry) !== 0x0112) continue;
    const value = u16(entry + 8);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return null;
}

/** Whether the orientation swaps the stored width and height. */
export function swapsSides(orientation: number): boolean {
  return orientation >= 5 && orientation <= 8;
}

/**
 * The matrix that draws an image (its unit square) upright into a w × h box
 * at the origin, for an orientation tag.
 */
export function orientedImageMatrix(orientation: number, w: number, h: number): [number, number, number, number, number, number] {
  // Each maps the stored picture's unit square (y up) onto the shown one.
  const unit: Record<number, [number, number, number, number, number, number]> = {
    2: [-1, 0, 0, 1, 1, 0],
    3: [-1, 0, 0, -1, 1, 1],
    4: [1, 0, 0, -1, 0, 1],
    5: [0, -1, -1, 0, 1, 1],
    6: [0, -1, 1, 0, 0, 1],
    7: [0, 1, 1, 0, 0, 0],
    8: [0, 1, -1, 0, 1, 0],
  };
  const [a, b, c, d, e, f] = unit[orientation] ?? [1, 0, 0, 1, 0, 0];
  return [a * w, b * h, c * w, d * h, e * w, f * h];
}
