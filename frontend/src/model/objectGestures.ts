// The arithmetic of the page's pointer gestures on objects: resizing by a
// handle, snapping a move to the page and to other objects, turning by the
// rotation handle and picking objects with a marquee. Deltas arrive in
// display units (the page as shown); objects live in page space.
import { displayBounds, rotateVector, type Bounds, type PageGeometry } from "./geometry";
import type { OverlayObject } from "./records";

export type ResizeHandle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export type EndHandle = "p1" | "p2";

export const boxHandles: readonly ResizeHandle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
export const textHandles: readonly ResizeHandle[] = ["e", "w"];

export function handlesOf(o: Pick<OverlayObject, "kind">): readonly ResizeHandle[] {
  return o.kind === "text" ? textHandles : boxHandles;
}

/** Text boxes need room for a few letters; anything else only has to stay grabbable. */
export function minimumSide(o: Pick<OverlayObject, "kind">): number {
  return o.kind === "text" ? 16 : 4;
}

/** Images, signatures and the marks drawn to a square keep their proportions on a corner. */
export function keepsRatio(o: OverlayObject): boolean {
  return o.kind === "image" || o.kind === "signature" || (o.kind === "mark" && o.mark !== "line" && o.mark !== "circle");
}

/**
 * The object resized by dragging `handle` by (dx, dy) display units on a page
 * turned by R. The edge or corner opposite the handle stays where it was.
 */
export function resizeObject<T extends OverlayObject>(
  o: T,
  handle: ResizeHandle,
  dx: number,
  dy: number,
  R: number,
  keepRatio: boolean,
): T {
  const rotation = o.rotation || 0;
  const d = rotateVector(dx, dy, -(R + rotation));
  const w = o.width;
  const h = o.height;
  let left = -w / 2;
  let right = w / 2;
  let top = -h / 2;
  let bottom = h / 2;
  if (handle.includes("e")) right += d.x;
  if (handle.includes("w")) left += d.x;
  if (handle.includes("s")) bottom += d.y;
  if (handle.includes("n")) top += d.y;
  const m = minimumSide(o);
  if (right - left < m) {
    if (handle.includes("w")) left = right - m;
    else right = left + m;
  }
  if (bottom - top < m) {
    if (handle.includes("n")) top = bottom - m;
    else bottom = top + m;
  }
  if (keepRatio && handle.length === 2 && w > 0 && h > 0) {
    const f = Math.max((right - left) / w, (bottom - top) / h);
    if (handle.includes("e")) right = left + w * f;
    else left = right - w * f;
    if (handle.includes("s")) bottom = top + h * f;
    else top = bottom - h * f;
  }
  const shift = rotateVector((left + right) / 2, (top + bottom) / 2, rotation);
  const cx = o.x + w / 2 + shift.x;
  const cy = o.y + h / 2 + shift.y;
  const width = right - left;
  const height = bottom - top;
  return { ...o, width, height, x: cx - width / 2, y: cy - height / 2 };
}

// ---- snapping ------------------------------------------------------------------------

export interface SnapTargets {
  xs: number[];
  ys: number[];
}

/** The page's edges and middle, then the edges and centre of every other object. */
export function snapTargets(g: PageGeometry, others: readonly OverlayObject[]): SnapTargets {
  const xs = [0, g.Dw / 2, g.Dw];
  const ys = [0, g.Dh / 2, g.Dh];
  for (const o of others) {
    const b = displayBounds(g, o);
    xs.push(b.x0, (b.x0 + b.x1) / 2, b.x1);
    ys.push(b.y0, (b.y0 + b.y1) / 2, b.y1);
  }
  return { xs, ys };
}

export function unionBounds(boxes: readonly Bounds[]): Bounds {
  return {
    x0: Math.min(...boxes.map((b) => b.x0)),
    y0: Math.min(...boxes.map((b) => b.y0)),
    x1: Math.max(...boxes.map((b) => b.x1)),
    y1: Math.max(...boxes.map((b) => b.y1)),
  };
}

/** One axis: the closest (candidate, target) pair strictly under the threshold; the earliest wins a tie. */
export function snapAxis(
  lo: number,
  hi: number,
  delta: number,
  targets: readonly number[],
  threshold: number,
): { delta: number; guide: number | null } {
  const candidates = [lo + delta, (lo + hi) / 2 + delta, hi + delta];
  let best = threshold;
  let taken: { c: number; t: number } | null = null;
  for (const c of candidates) {
    for (const t of targets) {
      const dist = Math.abs(t - c);
      if (dist < best) {
        best = dist;
        taken = { c, t };
      }
    }
  }
  return taken ? { delta: delta + (taken.t - taken.c), guide: taken.t } : { delta, guide: null };
}

export interface SnappedMove {
  dx: number;
  dy: number;
  guideX: number | null;
  guideY: number | null;
}

export function snapMove(group: Bounds, dx: number, dy: number, targets: SnapTargets, threshold: number): SnappedMove {
  const x = snapAxis(group.x0, group.x1, dx, targets.xs, threshold);
  const y = snapAxis(group.y0, group.y1, dy, targets.ys, threshold);
  return { dx: x.delta, dy: y.delta, guideX: x.guide, guideY: y.guide };
}

// ---- rotation ------------------------------------------------------------------------

/** The pointer's angle around a centre, in degrees: straight up is 0, growing clockwise. */
export function pointerAngle(cx: number, cy: number, px: number, py: number): number {
  return (Math.atan2(py - cy, px - cx) * 180) / Math.PI + 90;
}

/** Shift snaps to 15 degrees; otherwise only the quarter turns pull, within 4 degrees. */
export function snapAngle(a: number, shift: boolean): number {
  if (shift) return Math.round(a / 15) * 15;
  const quarter = Math.round(a / 90) * 90;
  return Math.abs(a - quarter) < 4 ? quarter : a;
}

/** The stored rotation for an angle seen on a page turned by R. */
export function rotationFor(shownAngle: number, R: number): number {
  const r = (((shownAngle - R) % 360) + 360) % 360;
  const rounded = Math.round(r * 10) / 10;
  return rounded === 360 ? 0 : rounded;
}

// ---- marquee -------------------------------------------------------------------------

export function boundsBetween(ax: number, ay: number, bx: number, by: number): Bounds {
  return { x0: Math.min(ax, bx), y0: Math.min(ay, by), x1: Math.max(ax, bx), y1: Math.max(ay, by) };
}

/** Touching counts: boxes that share only an edge meet. */
export function boundsMeet(a: Bounds, b: Bounds): boolean {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

/** The ids a marquee takes (locked objects too), after the ones kept from before. */
export function marqueeSelection(
  g: PageGeometry,
  objs: readonly OverlayObject[],
  rect: Bounds,
  kept: readonly string[] = [],
): string[] {
  const taken = objs.filter((o) => boundsMeet(displayBounds(g, o), rect)).map((o) => o.id);
  return [...new Set([...kept, ...taken])];
}

// ---- what floats beside a selected object ---------------------------------------------

// The text toolbar's least room above a box, its width until it is measured,
// and its gap to the box (CSS pixels).
const toolbarRoomPx = 46;
const toolbarWidthPx = 360;
const toolbarGapPx = 8;

/**
 * Where the text toolbar of a box with display bounds B sits: above it, or
 * below when there is no room. `size` is the toolbar as last drawn: the page
 * clips what it holds, so the whole toolbar is kept inside it.
 */
export function textToolbarPlace(
  B: Bounds,
  k: number,
  Dw: number,
  size?: { width: number; height: number },
): { left: number; top: number; below: boolean } {
  const width = size?.width ?? toolbarWidthPx;
  const room = Math.max(toolbarRoomPx, (size?.height ?? 0) + toolbarGapPx);
  const left = Math.max(0, Math.min(B.x0 * k, Dw * k - width));
  if (B.y0 * k < room) return { left, top: B.y1 * k + toolbarGapPx, below: true };
  return { left, top: B.y0 * k - toolbarGapPx, below: false };
}

/** Where a comment popup for an object with display bounds B opens: to its right, else to its left. */
export function commentPopupPlace(B: Bounds, k: number, Dw: number): { left: number; top: number } {
  let left = B.x1 * k + 10;
  if (left + 260 > Dw * k) left = Math.max(0, B.x0 * k - 270);
  return { left, top: Math.max(0, B.y0 * k) };
}
