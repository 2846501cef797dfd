// The drawing of one page into a canvas, at the scale the view asks for and
// never past the bitmap limit. The page-space arithmetic is model/geometry's.

import { getPageProxy } from "../../core/loader";
import type { Doc, PageRef } from "../../model/model";
import { cropRenderOffset } from "../../model/geometry";
import { displaySize, pageGeometry } from "../../model/model";
import { dropDrawingAhead } from "../../core/renderer/drawingAhead";
import { pictureDrawn } from "../../core/launchOpen";
import { markOpen } from "../../core/openMarks";
import { defaultLayers, pdfjsLib } from "../../core/renderer/pdfjs";

export { pdfLoadOptions } from "../../core/renderer/pdfjs";

/** Largest page bitmap, in device pixels (4096 x 4096). */
export const maxBitmapPixels = 16_777_216;

export function isRenderCancelled(err: unknown): boolean {
  return !!err && typeof err === "object" && (err as { name?: unknown }).name === "RenderingCancelledException";
}

export function releaseCanvas(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}

export interface RenderHandle {
  promise: Promise<void>;
  cancel: () => void;
}

export function cancelledError(): Error {
  const err = new Error("cancelled");
  err.name = "RenderingCancelledException";
  return err;
}

/** Device pixels per point for a page filling `cssWidth`, capped at the bitmap limit. */
export function renderScale(Dw: number, Dh: number, cssWidth: number, ratio: number): number {
  let scale = (cssWidth / Dw) * ratio;
  const pixels = Dw * scale * Dh * scale;
  if (pixels > maxBitmapPixels) scale *= Math.sqrt(maxBitmapPixels / pixels);
  return scale;
}

function defaultRatio(): number {
  return (typeof window !== "undefined" && window.devicePixelRatio) || 1;
}

export function renderPageToCanvas(
  doc: Doc,
  page: PageRef,
  canvas: HTMLCanvasElement,
  cssWidth: number,
  ratio: number = defaultRatio(),
  formsInBitmap = false,
): RenderHandle {
  let cancelled = false;
  let task: { cancel: () => void } | null = null;

  const run = async () => {
    if (page.kind === "blank") {
      const { width: Dw, height: Dh } = displaySize(doc, page);
      const scale = renderScale(Dw, Dh, cssWidth, ratio);
      canvas.width = Math.max(1, Math.round(Dw * scale));
      canvas.height = Math.max(1, Math.round(Dh * scale));
      const ctx = canvas.getContext("2d");
      if (ctx) {
        ctx.fillStyle = "#fff";
        ctx.fillRect(0, 0, canvas.width, canvas.height);
      }
      return;
    }
    const source = doc.sources[page.srcId];
    if (!source) throw new Error("Missing source");
    const proxy = await getPageProxy(source.pdf, page.srcIndex);
    if (cancelled) throw cancelledError();
    // Sized only now: a page read for this drawing has just got its own size.
    const { width: Dw, height: Dh, rotation: R } = displaySize(doc, page);
    const scale = renderScale(Dw, Dh, cssWidth, ratio);
    const offset = page.crop ? cropRenderOffset(pageGeometry(doc, page)) : { x: 0, y: 0 };
    const viewport = proxy.getViewport({
      scale,
      rotation: R,
      offsetX: -offset.x * scale,
      offsetY: -offset.y * scale,
    });
    const off = document.createElement("canvas");
    // Its bitmap is freed however the render ends: a failed page must not
    // keep megabytes of pixels alive until the garbage collector runs.
    try {
      off.width = Math.max(1, Math.floor(Dw * scale));
      off.height = Math.max(1, Math.floor(Dh * scale));
      markOpen("render started");
      const renderTask = proxy.render({
        canvas: off,
        viewport,
        background: "#ffffff",
        optionalContentConfigPromise: defaultLayers(source.pdf),
        // Without form fields both modes draw the same; one mode lets the
        // thumbnail reuse the page the viewer already parsed.
        annotationMode:
          formsInBitmap && source.hasForms ? pdfjsLib.AnnotationMode.ENABLE_STORAGE : pdfjsLib.AnnotationMode.ENABLE_FORMS,
      });
      task = renderTask;
      // Ours has the page's operators now (it shares the list of a task started ahead).
      dropDrawingAhead(proxy);
      // Called before each slice of drawing: the first comes once the worker's operators are in.
      renderTask.onContinue = (go: () => void) => {
        markOpen("operators arrived");
        go();
      };
      try {
        await renderTask.promise;
      } finally {
        task = null;
      }
      if (cancelled) throw cancelledError();
      // Only now does the shown canvas change: it keeps its old picture until the new one is whole.
      canvas.width = off.width;
      canvas.height = off.height;
      canvas.getContext("2d")?.drawImage(off, 0, 0);
      markOpen("render finished");
      pictureDrawn();
    } finally {
      releaseCanvas(off);
    }
  };

  return {
    promise: Promise.resolve().then(run),
    cancel: () => {
      cancelled = true;
      task?.cancel();
    },
  };
}
