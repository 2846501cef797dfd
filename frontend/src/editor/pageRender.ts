// Page geometry shared by every view of a page: page space (the page's own
// box, before rotation and crop), display space (the page as shown) and the
// drawing of one page into a canvas.

import { getPageProxy } from "../core/loader";
import type { Doc, PageRef } from "../model/model";
import { displaySize, pageBox } from "../model/model";
import { pdfjsLib } from "../core/pdfjs";

export { pdfLoadOptions } from "../core/pdfjs";

/** CSS pixels per PDF point at zoom 1. */
export const pxPerPt = 96 / 72;
/** Largest page bitmap, in device pixels (4096 x 4096). */
export const maxBitmapPixels = 16_777_216;

export interface PageGeometry {
  W: number;
  H: number;
  Dw: number;
  Dh: number;
  R: number;
  cx: number;
  cy: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface Bounds {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export interface RotatedBox {
  x: number;
  y: number;
  width: number;
  height: number;
  rotation: number;
}

export function pageGeometry(doc: Doc, page: PageRef): PageGeometry {
  const box = pageBox(doc, page);
  const shown = displaySize(doc, page);
  const crop = page.crop;
  return {
    W: box.width,
    H: box.height,
    Dw: shown.width,
    Dh: shown.height,
    R: box.rotation,
    cx: crop ? crop.x + crop.width / 2 : box.width / 2,
    cy: crop ? crop.y + crop.height / 2 : box.height / 2,
  };
}

const round9 = (v: number) => Math.round(v * 1e9) / 1e9;

/** Turns a vector clockwise on screen (y points down). */
export function rotateVector(x: number, y: number, degrees: number): Point {
  const rad = (degrees * Math.PI) / 180;
  // Rounded so quarter turns give exact 0, 1 and -1 (and no -0 surprises in sums).
  const cos = round9(Math.cos(rad)) + 0;
  const sin = round9(Math.sin(rad)) + 0;
  return { x: x * cos - y * sin, y: x * sin + y * cos };
}

export function pageToDisplay(g: PageGeometry, x: number, y: number): Point {
  const v = rotateVector(x - g.cx, y - g.cy, g.R);
  return { x: v.x + g.Dw / 2, y: v.y + g.Dh / 2 };
}

export function displayToPage(g: PageGeometry, x: number, y: number): Point {
  const v = rotateVector(x - g.Dw / 2, y - g.Dh / 2, -g.R);
  return { x: v.x + g.cx, y: v.y + g.cy };
}

export function displayBounds(g: PageGeometry, box: RotatedBox): Bounds {
  const mx = box.x + box.width / 2;
  const my = box.y + box.height / 2;
  const corners: [number, number][] = [
    [box.x, box.y],
    [box.x + box.width, box.y],
    [box.x + box.width, box.y + box.height],
    [box.x, box.y + box.height],
  ];
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const [px, py] of corners) {
    const r = rotateVector(px - mx, py - my, box.rotation || 0);
    const d = pageToDisplay(g, r.x + mx, r.y + my);
    x0 = Math.min(x0, d.x);
    y0 = Math.min(y0, d.y);
    x1 = Math.max(x1, d.x);
    y1 = Math.max(y1, d.y);
  }
  return { x0, y0, x1, y1 };
}

/** An upright box of the given size centred on a display point. */
export function displayRectToPage(
  g: PageGeometry,
  x: number,
  y: number,
  width: number,
  height: number,
): RotatedBox {
  const p = displayToPage(g, x, y);
  return { x: p.x - width / 2, y: p.y - height / 2, width, height, rotation: (360 - g.R) % 360 };
}

export interface PageBoxStyle {
  position: "absolute";
  left: number;
  top: number;
  width: number;
  height: number;
  transformOrigin: string;
  transform?: string;
}

/** The CSS box that lays a page-space layer over the shown page at s px per point. */
export function pageBoxStyle(g: PageGeometry, s: number): PageBoxStyle {
  const style: PageBoxStyle = {
    position: "absolute",
    left: (g.Dw / 2 - g.cx) * s,
    top: (g.Dh / 2 - g.cy) * s,
    width: g.W * s,
    height: g.H * s,
    transformOrigin: `${g.cx * s}px ${g.cy * s}px`,
  };
  if (g.R !== 0) style.transform = `rotate(${g.R}deg)`;
  return style;
}

/** Top-left corner of the shown area inside the whole page turned by R. */
export function cropRenderOffset(g: PageGeometry): Point {
  const turned = g.R === 90 || g.R === 270;
  const fw = turned ? g.H : g.W;
  const fh = turned ? g.W : g.H;
  const r = rotateVector(g.cx - g.W / 2, g.cy - g.H / 2, g.R);
  return { x: r.x + fw / 2 - g.Dw / 2, y: r.y + fh / 2 - g.Dh / 2 };
}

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

function cancelledError(): Error {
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
  const { width: Dw, height: Dh, rotation: R } = displaySize(doc, page);
  const scale = renderScale(Dw, Dh, cssWidth, ratio);
  let cancelled = false;
  let task: { cancel: () => void } | null = null;

  const run = async () => {
    if (page.kind === "blank") {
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
    const offset = page.crop ? cropRenderOffset(pageGeometry(doc, page)) : { x: 0, y: 0 };
    const viewport = proxy.getViewport({
      scale,
      rotation: R,
      offsetX: -offset.x * scale,
      offsetY: -offset.y * scale,
    });
    const off = document.createElement("canvas");
    off.width = Math.max(1, Math.floor(Dw * scale));
    off.height = Math.max(1, Math.floor(Dh * scale));
    const renderTask = proxy.render({
      canvas: off,
      viewport,
      background: "#ffffff",
      annotationMode: formsInBitmap ? pdfjsLib.AnnotationMode.ENABLE_STORAGE : pdfjsLib.AnnotationMode.ENABLE_FORMS,
    });
    task = renderTask;
    try {
      await renderTask.promise;
    } finally {
      task = null;
    }
    if (cancelled) {
      releaseCanvas(off);
      throw cancelledError();
    }
    // Only now does the shown canvas change: it keeps its old picture until the new one is whole.
    canvas.width = off.width;
    canvas.height = off.height;
    canvas.getContext("2d")?.drawImage(off, 0, 0);
    releaseCanvas(off);
  };

  return {
    promise: Promise.resolve().then(run),
    cancel: () => {
      cancelled = true;
      task?.cancel();
    },
  };
}
