// Pages rendered to image files, one page at a time: one canvas is alive at
// once and each page's resources go back to the renderer after it, so memory
// stays flat however long the document.

import type { PDFDocumentProxy, RenderTask } from "pdfjs-dist";

import { abortError, throwIfAborted } from "../core/abort";
import { defaultLayers } from "../core/renderer/pdfjs";
import { writeFileBytes } from "../core/host";
import { encodeCanvas, makeCanvas } from "../core/imageFiles";

export type PageImageFormat = "png" | "jpg";

export const imageFormats: readonly { value: PageImageFormat; label: string }[] = [
  { value: "png", label: "PNG" },
  { value: "jpg", label: "JPG" },
];

export interface PageImageOptions {
  dpi: number;
  format: PageImageFormat;
  /** Zero-based page index to the file it goes to. */
  pathFor: (index: number) => string;
  signal?: AbortSignal;
  /** Before each page: its 1-based position in the list and the list's length. */
  onProgress?: (n: number, total: number) => void;
  /** After each file is written, so a caller can list them when the run stops early. */
  onWritten?: (path: string) => void;
}

/** A drawing surface for one page and how to encode it. */
export interface PageCanvas {
  canvas: HTMLCanvasElement;
  /** The encoded bytes, or null when the platform gives none. */
  encode(format: PageImageFormat): Promise<Uint8Array | null>;
  /** Shrinks the surface to nothing, so its memory goes at once. */
  release(): void;
}

export type PageCanvasFactory = (width: number, height: number) => PageCanvas;

const jpegQuality = 0.9;

function documentCanvas(width: number, height: number): PageCanvas {
  const canvas = makeCanvas(width, height) as HTMLCanvasElement;
  return {
    canvas,
    encode: (format) => encodeCanvas(canvas, format === "png" ? "image/png" : "image/jpeg", jpegQuality),
    release: () => {
      canvas.width = 0;
      canvas.height = 0;
    },
  };
}

let canvasFactory: PageCanvasFactory = documentCanvas;

/** Replaces where pages are drawn (tests draw outside a browser); null restores the default. */
export function setPageCanvasFactory(next: PageCanvasFactory | null): void {
  canvasFactory = next ?? documentCanvas;
}

/** stem_p001.png: the page number with at least three digits. */
export function pageImageName(stem: string, index: number, extension: string): string {
  return `${stem}_p${String(index + 1).padStart(3, "0")}.${extension}`;
}

async function renderOne(
  pdf: PDFDocumentProxy,
  index: number,
  options: PageImageOptions,
): Promise<Uint8Array> {
  const { signal } = options;
  const page = await pdf.getPage(index + 1);
  let surface: PageCanvas | null = null;
  let task: RenderTask | null = null;
  const stop = () => task?.cancel();
  signal?.addEventListener("abort", stop);
  try {
    throwIfAborted(signal);
    const viewport = page.getViewport({ scale: options.dpi / 72 });
    surface = canvasFactory(Math.floor(viewport.width), Math.floor(viewport.height));
    task = page.render({ canvas: surface.canvas, viewport, background: "#ffffff", optionalContentConfigPromise: defaultLayers(pdf) });
    try {
      await task.promise;
    } catch (err) {
      if (signal?.aborted) throw abortError();
      throw err;
    }
    throwIfAborted(signal);
    const bytes = await surface.encode(options.format);
    if (!bytes || bytes.length === 0) throw new Error("Couldn't encode the image");
    return bytes;
  } finally {
    signal?.removeEventListener("abort", stop);
    surface?.release();
    page.cleanup();
  }
}

/** Writes one image per index, in order; the written paths in that order. */
export async function renderPagesToImages(
  pdf: PDFDocumentProxy,
  indices: readonly number[],
  options: PageImageOptions,
): Promise<string[]> {
  const written: string[] = [];
  for (let i = 0; i < indices.length; i++) {
    throwIfAborted(options.signal);
    options.onProgress?.(i + 1, indices.length);
    const index = indices[i]!;
    const bytes = await renderOne(pdf, index, options);
    // A cancel that came while the page was encoded still stops its file.
    throwIfAborted(options.signal);
    const path = options.pathFor(index);
    await writeFileBytes(path, bytes);
    written.push(path);
    options.onWritten?.(path);
  }
  return written;
}
