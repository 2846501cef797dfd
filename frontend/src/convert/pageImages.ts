// The pictures drawn on a page, for the Word conversion: where the page's
// drawing operations put each image, and the image itself re-encoded as PNG
// or JPEG. The canvas comes from a `RasterKit`, the page's own canvases in the
// program and a Node canvas in tests.
import type { DocxBlock } from "./docxPackage";
import { transformProduct, type DocxParagraph, type Matrix } from "./textLayout";

export interface PageImage {
  kind: "img";
  data: Uint8Array;
  mime: "image/png" | "image/jpeg";
  /** Size on the page in points. */
  width: number;
  height: number;
  /** Top edge on the page. */
  top: number;
}

/** The renderer's operator codes the walk follows. */
export interface ImageOps {
  save: number;
  restore: number;
  transform: number;
  paintFormXObjectBegin: number;
  paintFormXObjectEnd: number;
  paintImageXObject: number;
  paintInlineImageXObject: number;
}

/** A decoded image as the renderer delivers it. */
export interface RendererImage {
  width?: number;
  height?: number;
  kind?: number;
  data?: Uint8Array | Uint8ClampedArray | null;
  bitmap?: unknown;
}

export interface ImageDraw {
  matrix: Matrix;
  /** An image the page or document stores under an id, or one inlined in the content. */
  id?: string;
  inline?: RendererImage;
}

export interface RasterContext {
  createImageData(width: number, height: number): { data: Uint8ClampedArray };
  putImageData(image: never, dx: number, dy: number): void;
  drawImage(image: never, dx: number, dy: number): void;
  fillStyle: unknown;
  fillRect(x: number, y: number, width: number, height: number): void;
}

export interface Raster {
  width: number;
  height: number;
  getContext(id: "2d"): RasterContext | null;
}

export interface RasterKit {
  create(width: number, height: number): Raster | null;
  /** The canvas encoded; null when the platform gives no image. */
  encode(canvas: Raster, mime: "image/png" | "image/jpeg", quality?: number): Promise<Uint8Array | null>;
}

/** What the image search reads of a renderer page. */
export interface ImagePage {
  getOperatorList(): Promise<{ fnArray: ArrayLike<number>; argsArray: ArrayLike<unknown> }>;
  objs: ObjectStore;
  commonObjs: ObjectStore;
}

interface ObjectStore {
  get(id: string, callback: (data: unknown) => void): unknown;
}

export const maxImagesPerPage = 40;
const minSidePoints = 12;
const minSidePixels = 16;
const maxPixels = 50_000_000;
// Bigger pictures are photographs more often than not; JPEG keeps the document small.
const jpegAbovePixels = 640_000;
const jpegQuality = 0.9;
export const imageFetchTimeoutMs = 5000;

function asMatrix(value: unknown): Matrix | null {
  if (value == null || typeof value !== "object" || !("length" in value)) return null;
  const list = Array.from(value as ArrayLike<unknown>);
  return list.length === 6 && list.every((v) => typeof v === "number") ? (list as number[]) : null;
}

function operands(args: unknown): unknown[] {
  return Array.isArray(args) ? args : [];
}

/** Every image the operator list paints, in drawing order, with the matrix it is painted under. */
export function collectImageDraws(
  fnArray: ArrayLike<number>,
  argsArray: ArrayLike<unknown>,
  ops: ImageOps,
): ImageDraw[] {
  const draws: ImageDraw[] = [];
  let current: Matrix = [1, 0, 0, 1, 0, 0];
  const stack: Matrix[] = [];
  for (let i = 0; i < fnArray.length; i++) {
    const fn = fnArray[i];
    const args = operands(argsArray[i]);
    if (fn === ops.save) {
      stack.push(current);
    } else if (fn === ops.restore) {
      current = stack.pop() ?? current;
    } else if (fn === ops.transform) {
      const m = asMatrix(args);
      if (m) current = transformProduct(current, m);
    } else if (fn === ops.paintFormXObjectBegin) {
      stack.push(current);
      const m = asMatrix(args[0]);
      if (m) current = transformProduct(current, m);
    } else if (fn === ops.paintFormXObjectEnd) {
      current = stack.pop() ?? current;
    } else if (fn === ops.paintImageXObject) {
      if (typeof args[0] === "string") draws.push({ matrix: current, id: args[0] });
    } else if (fn === ops.paintInlineImageXObject) {
      if (args[0] && typeof args[0] === "object") draws.push({ matrix: current, inline: args[0] as RendererImage });
    }
  }
  return draws;
}

/** The unit square under the matrix: its size and top edge on the page. */
export function imageBox(viewportTransform: Matrix, matrix: Matrix): { width: number; height: number; top: number; x: number; y: number } {
  const [a, b, c, d, e, f] = transformProduct(viewportTransform, matrix);
  const xs = [e, a + e, c + e, a + c + e];
  const ys = [f, b + f, d + f, b + d + f];
  return {
    width: Math.max(...xs) - Math.min(...xs),
    height: Math.max(...ys) - Math.min(...ys),
    top: Math.min(...ys),
    x: e,
    y: f,
  };
}

/** An image of the page ("g_" ids live in the document-wide store); none after the time-out or on failure. */
export function fetchImageObject(page: ImagePage, id: string, timeoutMs = imageFetchTimeoutMs): Promise<RendererImage | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), timeoutMs);
    const done = (value: unknown) => {
      clearTimeout(timer);
      resolve(value && typeof value === "object" ? (value as RendererImage) : null);
    };
    try {
      (id.startsWith("g_") ? page.commonObjs : page.objs).get(id, done);
    } catch {
      done(null);
    }
  });
}

function release(canvas: Raster): void {
  canvas.width = 0;
  canvas.height = 0;
}

export function imageToCanvas(image: RendererImage, kit: RasterKit): Raster | null {
  const width = image.width ?? 0;
  const height = image.height ?? 0;
  if (width <= 0 || height <= 0 || width * height > maxPixels) return null;
  const { bitmap, data, kind } = image;
  if (!bitmap && (!data || (kind !== 1 && kind !== 2 && kind !== 3))) return null;
  const canvas = kit.create(width, height);
  const ctx = canvas?.getContext("2d");
  if (!canvas || !ctx) {
    if (canvas) release(canvas);
    return null;
  }
  if (bitmap) {
    ctx.drawImage(bitmap as never, 0, 0);
    return canvas;
  }
  const pixels = ctx.createImageData(width, height);
  const out = pixels.data;
  const src = data!;
  const count = width * height;
  if (kind === 3) {
    out.set(src.subarray(0, count * 4));
  } else if (kind === 2) {
    for (let p = 0, s = 0, o = 0; p < count; p++, s += 3, o += 4) {
      out[o] = src[s]!;
      out[o + 1] = src[s + 1]!;
      out[o + 2] = src[s + 2]!;
      out[o + 3] = 255;
    }
  } else {
    // One bit a pixel, rows start on a whole byte, 1 is white.
    const rowBytes = (width + 7) >> 3;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const bit = (src[y * rowBytes + (x >> 3)]! >> (7 - (x & 7))) & 1;
        const o = (y * width + x) * 4;
        const v = bit ? 255 : 0;
        out[o] = v;
        out[o + 1] = v;
        out[o + 2] = v;
        out[o + 3] = 255;
      }
    }
  }
  ctx.putImageData(pixels as never, 0, 0);
  return canvas;
}

export async function encodePageImage(
  canvas: Raster,
  kit: RasterKit,
): Promise<{ data: Uint8Array; mime: "image/png" | "image/jpeg" } | null> {
  if (canvas.width * canvas.height <= jpegAbovePixels) {
    const data = await kit.encode(canvas, "image/png");
    return data ? { data, mime: "image/png" } : null;
  }
  // JPEG has no transparency: what was see-through is shown on white paper.
  const flat = kit.create(canvas.width, canvas.height);
  const ctx = flat?.getContext("2d");
  try {
    if (!flat || !ctx) return null;
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, flat.width, flat.height);
    ctx.drawImage(canvas as never, 0, 0);
    const data = await kit.encode(flat, "image/jpeg", jpegQuality);
    return data ? { data, mime: "image/jpeg" } : null;
  } finally {
    if (flat) release(flat);
  }
}

export async function findPageImages(
  page: ImagePage,
  viewportTransform: Matrix,
  ops: ImageOps,
  kit: RasterKit,
): Promise<PageImage[]> {
  const list = await page.getOperatorList();
  const draws = collectImageDraws(list.fnArray, list.argsArray, ops);
  const images: PageImage[] = [];
  const seen = new Set<string>();
  for (const draw of draws) {
    if (images.length >= maxImagesPerPage) break;
    const box = imageBox(viewportTransform, draw.matrix);
    if (box.width < minSidePoints || box.height < minSidePoints) continue;
    if (draw.id !== undefined) {
      // The same picture painted at the same place (a repeated form, a
      // stroke-and-fill pair) goes into the document once.
      const key = `${draw.id}@${Math.round(box.x)},${Math.round(box.y)}`;
      if (seen.has(key)) continue;
      seen.add(key);
    }
    const image = draw.inline ?? (await fetchImageObject(page, draw.id!));
    if (!image || (image.width ?? 0) < minSidePixels || (image.height ?? 0) < minSidePixels) continue;
    let canvas: Raster | null = null;
    let encoded: Awaited<ReturnType<typeof encodePageImage>> = null;
    try {
      canvas = imageToCanvas(image, kit);
      if (canvas) encoded = await encodePageImage(canvas, kit);
    } catch {
      encoded = null;
    } finally {
      if (canvas) release(canvas);
    }
    if (!encoded) continue;
    images.push({ kind: "img", data: encoded.data, mime: encoded.mime, width: box.width, height: box.height, top: box.top });
  }
  return images;
}

/** A page's blocks: each picture before the first paragraph that starts below its top edge. */
export function mergeByPosition(paragraphs: readonly DocxParagraph[], images: readonly PageImage[]): DocxBlock[] {
  const pending = [...images].sort((a, b) => a.top - b.top);
  const blocks: DocxBlock[] = [];
  const imageBlock = ({ top: _top, ...image }: PageImage): DocxBlock => image;
  let next = 0;
  for (const paragraph of paragraphs) {
    while (next < pending.length && pending[next]!.top <= paragraph.top) blocks.push(imageBlock(pending[next++]!));
    blocks.push({ kind: "p", heading: paragraph.heading, runs: paragraph.runs });
  }
  while (next < pending.length) blocks.push(imageBlock(pending[next++]!));
  return blocks;
}
