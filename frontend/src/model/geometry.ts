// Rectangles, points and matrices, and the transforms between the spaces a
// page is seen in. Page space is the page's own box before rotation and crop,
// from its top-left corner, y downwards, in PDF points; display space is the
// page as shown (crop applied, then turned by its rotation); PDF space is the
// page's content stream, from the bottom-left of its view box, y upwards.
// Shared by the editor and the build worker, so what is drawn on screen and
// what is written into the file are placed by the same arithmetic.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Bounds {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** The smallest rectangle holding every one of `rects`; null for none. */
export function unionRect(rects: readonly Rect[]): Rect | null {
  if (rects.length === 0) return null;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const r of rects) {
    x0 = Math.min(x0, r.x);
    y0 = Math.min(y0, r.y);
    x1 = Math.max(x1, r.x + r.width);
    y1 = Math.max(y1, r.y + r.height);
  }
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/** A box in page space turned clockwise (degrees) about its centre. */
export interface RotatedBox extends Rect {
  rotation: number;
}

// a, b, c, d, e, f: (x, y) maps to (a x + c y + e, b x + d y + f).
export type Matrix = [number, number, number, number, number, number];

/** CSS pixels per PDF point at zoom 1. */
export const pxPerPt = 96 / 72;

/** m first, then n. */
export function multiplyMatrix(m: Matrix, n: Matrix): Matrix {
  const [a, b, c, d, e, f] = m;
  return [
    a * n[0] + b * n[2],
    a * n[1] + b * n[3],
    c * n[0] + d * n[2],
    c * n[1] + d * n[3],
    e * n[0] + f * n[2] + n[4],
    e * n[1] + f * n[3] + n[5],
  ];
}

export function applyMatrix(m: Matrix, x: number, y: number): Point {
  return { x: m[0] * x + m[2] * y + m[4], y: m[1] * x + m[3] * y + m[5] };
}

/** Image pixels (y downwards) onto a rectangle in PDF space. */
export function boxToPageMatrix(x: number, y: number, width: number, height: number, w: number, h: number): Matrix {
  return [width / w, 0, 0, -height / h, x, y + height];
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

// ---- page space and display space ---------------------------------------------

/** One page's box (W x H), its shown size (Dw x Dh), total rotation R and the centre of what is shown. */
export interface PageGeometry {
  W: number;
  H: number;
  Dw: number;
  Dh: number;
  R: number;
  cx: number;
  cy: number;
}

/** The geometry of a box of `width` x `height` turned by `rotation` (a quarter turn), shown through `crop`. */
export function geometryOf(width: number, height: number, rotation: number, crop?: Rect): PageGeometry {
  const w = crop ? crop.width : width;
  const h = crop ? crop.height : height;
  const turned = rotation === 90 || rotation === 270;
  return {
    W: width,
    H: height,
    Dw: turned ? h : w,
    Dh: turned ? w : h,
    R: rotation,
    cx: crop ? crop.x + crop.width / 2 : width / 2,
    cy: crop ? crop.y + crop.height / 2 : height / 2,
  };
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

// ---- PDF space --------------------------------------------------------------------

/** The page as seen (rotation applied), from its bottom-left, with the map back to PDF space. */
export interface DrawSpace {
  w: number;
  h: number;
  rot: number;
  map: (u: number, v: number) => Point;
}

/** The draw space of a page whose view box (PDF space) is `view`, turned by `rotation` degrees. */
export function drawSpace(view: Rect, rotation: number): DrawSpace {
  const C = view;
  const r = ((Math.round(rotation) % 360) + 360) % 360;
  switch (r) {
    case 90:
      return { w: C.height, h: C.width, rot: 90, map: (u, v) => ({ x: C.x + C.width - v, y: C.y + u }) };
    case 180:
      return { w: C.width, h: C.height, rot: 180, map: (u, v) => ({ x: C.x + C.width - u, y: C.y + C.height - v }) };
    case 270:
      return { w: C.height, h: C.width, rot: 270, map: (u, v) => ({ x: C.x + v, y: C.y + C.height - u }) };
    default:
      return { w: C.width, h: C.height, rot: 0, map: (u, v) => ({ x: C.x + u, y: C.y + v }) };
  }
}

/**
 * The matrix that draws an object's own space (origin at its bottom-left,
 * y upwards, width x height) at `box` (top-left of the view box, y downwards),
 * turned clockwise by the box's rotation as the page is seen unrotated.
 */
export function objectToPdfMatrix(view: Rect, box: RotatedBox): Matrix {
  const { x, y, width, height } = box;
  const cx = view.x + x + width / 2;
  const cy = view.y + view.height - (y + height / 2);
  const t = (-(box.rotation || 0) * Math.PI) / 180;
  const c = Math.cos(t);
  const s = Math.sin(t);
  const ox = cx - (width / 2) * c + (height / 2) * s;
  const oy = cy - (width / 2) * s - (height / 2) * c;
  return [c, s, -s, c, ox, oy];
}
