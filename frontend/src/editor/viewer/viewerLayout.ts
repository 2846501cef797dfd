// Where the viewer places its pages: rows by layout mode, fit zooms and the
// slot of every page box in the scrolled content, in CSS pixels.

import type { Doc } from "../../model/model";
import { displaySize } from "../../model/model";
import { pxPerPt } from "../../model/geometry";

import type { PageLayout as LayoutName, ZoomSetting } from "../../core/viewPrefs";

export type LayoutMode = LayoutName;
export type { ZoomSetting };

export const minZoom = 0.25;
export const maxZoom = 5;
export const pageGap = 16;
export const marginY = 20;
export const marginX = 24;

export function clampZoom(z: number): number {
  return Math.min(maxZoom, Math.max(minZoom, z));
}

export function layoutRows(count: number, mode: LayoutMode): number[][] {
  const rows: number[][] = [];
  let i = 0;
  if (mode === "cover" && count > 0) rows.push([i++]);
  const per = mode === "single" ? 1 : 2;
  // Plain loops: a long document lays out 100,000 rows on its first render.
  while (i < count) {
    rows.push(per === 2 && i + 1 < count ? [i, i + 1] : [i]);
    i += per;
  }
  return rows;
}

export interface Size {
  w: number;
  h: number;
}

/**
 * Every page's shown size. A page the size of the one before it shares that
 * one's object, so a long document of like pages keeps a handful of sizes,
 * not one object a page for as long as it is open.
 */
export function pageSizes(doc: Doc): Size[] {
  const pages = doc.pages;
  const sizes = new Array<Size>(pages.length);
  let last: Size = { w: NaN, h: NaN };
  for (let i = 0; i < pages.length; i++) {
    const s = displaySize(doc, pages[i]);
    if (s.width !== last.w || s.height !== last.h) last = { w: s.width, h: s.height };
    sizes[i] = last;
  }
  return sizes;
}

export function fitWidthZoom(rows: number[][], sizes: Size[], viewW: number): number {
  let best = Infinity;
  for (let r = 0; r < rows.length; r++) {
    const row = rows[r];
    let sum = 0;
    for (let j = 0; j < row.length; j++) sum += sizes[row[j]].w;
    const z = (viewW - 2 * marginX - pageGap * (row.length - 1)) / (sum * pxPerPt);
    best = Math.min(best, z);
  }
  return best;
}

export function fitPageZoom(rows: number[][], sizes: Size[], viewW: number, viewH: number): number {
  let best = fitWidthZoom(rows, sizes, viewW);
  for (let r = 0; r < rows.length; r++) {
    const row = rows[r];
    let tallest = -Infinity;
    for (let j = 0; j < row.length; j++) tallest = Math.max(tallest, sizes[row[j]].h);
    best = Math.min(best, (viewH - 2 * marginY) / (tallest * pxPerPt));
  }
  return best;
}

export function effectiveZoom(zoom: ZoomSetting, rows: number[][], sizes: Size[], viewW: number, viewH: number): number {
  if (zoom.mode === "custom" || viewW <= 0 || rows.length === 0) return zoom.value;
  const fit = zoom.mode === "width" ? fitWidthZoom(rows, sizes, viewW) : fitPageZoom(rows, sizes, viewW, viewH);
  return Number.isFinite(fit) ? clampZoom(fit) : zoom.value;
}

export interface Slot {
  left: number;
  top: number;
  w: number;
  h: number;
}

export interface PageLayout {
  /** Where page `i` lies (undefined past the last page). */
  slot(i: number): Slot | undefined;
  rowTops: number[];
  rowOf: number[];
  contentW: number;
  totalH: number;
}

export function placePages(rows: number[][], sizes: Size[], k: number, viewW: number): PageLayout {
  // Four numbers a page (left, top, width, height), made into a slot only
  // when asked: a long document is placed again at every zoom.
  const places = new Float64Array(4 * sizes.length);
  const rowOf: number[] = new Array(sizes.length);
  const rowTops: number[] = [];
  const rowWidths = new Array<number>(rows.length);
  let widest = 0;
  // Index loops throughout: the array iterator costs much of the pass when
  // a long document is placed on its first render.
  for (let r = 0; r < rows.length; r++) {
    const row = rows[r];
    let width = pageGap * (row.length - 1);
    for (let j = 0; j < row.length; j++) width += sizes[row[j]].w * k;
    rowWidths[r] = width;
    if (width > widest) widest = width;
  }
  const contentW = Math.max(viewW, widest + 2 * marginX);
  let y = marginY;
  for (let r = 0; r < rows.length; r++) {
    const row = rows[r];
    let rowH = -Infinity;
    for (let j = 0; j < row.length; j++) rowH = Math.max(rowH, sizes[row[j]].h * k);
    rowTops.push(y);
    let x = (contentW - rowWidths[r]) / 2;
    for (let j = 0; j < row.length; j++) {
      const i = row[j];
      const w = sizes[i].w * k;
      const h = sizes[i].h * k;
      places[4 * i] = x;
      places[4 * i + 1] = y + (rowH - h) / 2;
      places[4 * i + 2] = w;
      places[4 * i + 3] = h;
      rowOf[i] = r;
      x += w + pageGap;
    }
    y += rowH + pageGap;
  }
  const totalH = rows.length ? y - pageGap + marginY : 0;
  const count = sizes.length;
  const slot = (i: number): Slot | undefined =>
    Number.isInteger(i) && i >= 0 && i < count
      ? { left: places[4 * i]!, top: places[4 * i + 1]!, w: places[4 * i + 2]!, h: places[4 * i + 3]! }
      : undefined;
  return { slot, rowTops, rowOf, contentW, totalH };
}

/** Index of the last row whose top is at or above the line (0 when none). */
export function rowAt(rowTops: number[], line: number): number {
  let lo = 0;
  let hi = rowTops.length - 1;
  let found = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (rowTops[mid] <= line) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

/** First and last row (inclusive) of a stretch of rows; `last < first` when there are none. */
export interface RowWindow {
  first: number;
  last: number;
}

/**
 * The rows whose page boxes are built for a view from `top`, `height` pixels
 * high: every row that reaches into it or into `margin` pixels above or below.
 * The other rows keep only an empty slot of their size, so a long document
 * costs a few dozen boxes wherever it is scrolled.
 */
export function rowWindow(layout: PageLayout, top: number, height: number, margin: number): RowWindow {
  const { rowTops } = layout;
  const bottomOf = (r: number) => (r + 1 < rowTops.length ? rowTops[r + 1] - pageGap : layout.totalH - marginY);
  return spanWindow(rowTops.length, (r) => rowTops[r], bottomOf, top - margin, top + height + margin);
}

/**
 * The items of a column (`count` of them, each from `topOf(i)` to
 * `bottomOf(i)`, in order down the column) that reach into the stretch from
 * `from` to `to`; `last < first` when none does.
 */
export function spanWindow(
  count: number,
  topOf: (i: number) => number,
  bottomOf: (i: number) => number,
  from: number,
  to: number,
): RowWindow {
  // First item whose bottom reaches `from`.
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (bottomOf(mid) < from) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  // Last item whose top is at or above `to`.
  lo = first;
  hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (topOf(mid) <= to) lo = mid + 1;
    else hi = mid;
  }
  return { first, last: lo - 1 };
}

/** One side of a zoom change: the row tops, pixels per point, and the anchor's place in the view. */
export interface AnchorSide {
  rowTops: number[];
  k: number;
  ax: number;
  ay: number;
}

/**
 * Scroll position that keeps the content under the anchor still when the zoom
 * changes. The point is followed within its own row: the gaps between rows
 * keep their size at every zoom, so scaling the whole offset would drift by a
 * gap's change per row and land pages away deep in a long document. The
 * anchor may sit elsewhere in the view afterwards (a resize moves the view's
 * centre).
 */
export function anchoredScroll(
  scrollTop: number,
  scrollLeft: number,
  before: AnchorSide,
  after: AnchorSide,
): { top: number; left: number } {
  const ratio = after.k / before.k;
  const y = scrollTop + before.ay;
  let top: number;
  if (before.rowTops.length === 0 || after.rowTops.length !== before.rowTops.length || y < before.rowTops[0]) {
    // Above the first row only the fixed margin lies: it doesn't scale.
    top = y < marginY ? y - after.ay : (y - marginY) * ratio + marginY - after.ay;
  } else {
    const row = rowAt(before.rowTops, y);
    top = after.rowTops[row] + (y - before.rowTops[row]) * ratio - after.ay;
  }
  return { top, left: (scrollLeft + before.ax) * ratio - after.ax };
}

/** The zoom one Ctrl+wheel notch gives: up zooms in; a purely sideways movement leaves it. */
export function wheelZoom(current: number, deltaY: number): number {
  if (deltaY === 0) return current;
  const next = deltaY < 0 ? current * 1.1 : current / 1.1;
  return clampZoom(Math.round(next * 100) / 100);
}

/** The rows whose boxes are built, and the rows near enough to the view to be drawn. */
export interface ViewWindows {
  built: RowWindow;
  near: RowWindow;
}

/**
 * Both windows for a view from `top`, `height` pixels high, straight from the
 * layout: a box knows whether to draw the moment it is built, with no
 * observer's report a frame later. A view not laid out (no height) draws
 * nothing.
 */
export function viewWindows(
  layout: PageLayout,
  top: number,
  height: number,
  buildMargin: number,
  drawMargin: number,
): ViewWindows {
  const built = rowWindow(layout, top, height, buildMargin);
  const near = height > 0 ? rowWindow(layout, top, height, drawMargin) : { first: 0, last: -1 };
  return { built, near };
}

/**
 * A column's spacing: where its first item starts, the gap between items,
 * and what each item holds beyond the height it is given (its frame, its
 * caption).
 */
export interface ColumnMetrics {
  start: number;
  gap: number;
  extra: number;
}

/** The top and the full height of every item down a column. */
export interface ColumnStack {
  tops: number[];
  heights: number[];
}

export function columnStack(heights: readonly number[], metrics: ColumnMetrics): ColumnStack {
  const tops: number[] = new Array(heights.length);
  const full: number[] = new Array(heights.length);
  let y = metrics.start;
  heights.forEach((h, i) => {
    tops[i] = y;
    full[i] = h + metrics.extra;
    y += full[i]! + metrics.gap;
  });
  return { tops, heights: full };
}

/** `viewWindows` for the items of a column: the ones built and the ones that draw. */
export function stackWindows(
  stack: ColumnStack,
  top: number,
  height: number,
  buildMargin: number,
  drawMargin: number,
): ViewWindows {
  const within = (margin: number) =>
    spanWindow(
      stack.tops.length,
      (i) => stack.tops[i]!,
      (i) => stack.tops[i]! + stack.heights[i]!,
      top - margin,
      top + height + margin,
    );
  return { built: within(buildMargin), near: height > 0 ? within(drawMargin) : { first: 0, last: -1 } };
}

/**
 * The empty space that stands for the items of a column before `first` and
 * after `last` when only those are built, so every built item sits where the
 * whole column would put it and the column keeps its full height. Each
 * spacer is an item of the column too, and takes one `gap` of its own.
 */
export function stackSpacers(
  stack: ColumnStack,
  gap: number,
  first: number,
  last: number,
): { before: number; after: number } {
  const n = stack.tops.length;
  if (n === 0 || first > last) return { before: 0, after: 0 };
  const start = stack.tops[0]!;
  const bottom = (i: number) => stack.tops[i]! + stack.heights[i]!;
  return {
    before: first > 0 ? Math.max(0, stack.tops[first]! - start - gap) : 0,
    after: last < n - 1 ? Math.max(0, bottom(n - 1) - bottom(last) - gap) : 0,
  };
}

/** Pixels between a slot and the view from `top`, `height` high, up or down (0 when they overlap). */
export function slotDistance(slot: Slot, top: number, height: number): number {
  if (slot.top + slot.h < top) return top - (slot.top + slot.h);
  if (slot.top > top + height) return slot.top - (top + height);
  return 0;
}

// ---- documents taller than the page can lay out ----------------------------------
// The engine caps an element's height (WebKit near 2^25 px), so a hundred
// thousand pages laid out at their height would leave every page past about
// the fifty-thousandth out of reach. Past this height the scrolled content
// is shorter than the document: the scroll moves the pages one to one, and
// a jump (the scroll bar, End) or a scroll that reaches the content's end
// while the document goes on maps the scroll position onto the document in
// proportion. `offset` is the document's pixel at the content's top.
export const maxContentPx = 8_000_000;

/** The height the scrolled content is given for a document `totalH` pixels tall. */
export function contentHeight(totalH: number): number {
  return Math.min(totalH, maxContentPx);
}

export interface ScrollPlace {
  domTop: number;
  offset: number;
}

/**
 * The content's scroll position and offset that put the document's pixel
 * `top` at the view's top: in proportion, but kept far enough from the
 * content's ends that the scroll can move as far as the document goes on
 * each way (up to a few views), so a step never stops short.
 */
export function placeScroll(top: number, totalH: number, viewH: number): ScrollPlace {
  const domH = contentHeight(totalH);
  const v = Math.max(0, Math.min(top, totalH - viewH));
  if (domH >= totalH || totalH <= viewH) return { domTop: v, offset: 0 };
  const span = domH - viewH;
  const room = 4 * viewH;
  const even = (v * span) / (totalH - viewH);
  const domTop = Math.max(Math.min(v, room), Math.min(even, span - Math.min(totalH - viewH - v, room)));
  return { domTop, offset: v - domTop };
}

/**
 * The place after the content was scrolled from `prevDomTop` to `domTop`
 * with `offset` in force: a step moves the document as far, a jump of more
 * than two views (or a step that reaches the content's end) is placed in
 * proportion; `domTop` in the answer is where the content's scroll must be.
 */
export function followScroll(
  domTop: number,
  prevDomTop: number,
  offset: number,
  totalH: number,
  viewH: number,
): ScrollPlace {
  const domH = contentHeight(totalH);
  if (domH >= totalH || totalH <= viewH) return { domTop, offset: 0 };
  const span = domH - viewH;
  if (Math.abs(domTop - prevDomTop) > 2 * viewH) {
    const v = (domTop * (totalH - viewH)) / span;
    return { domTop, offset: v - domTop };
  }
  const v = Math.max(0, Math.min(domTop + offset, totalH - viewH));
  // Within two views of either end of the content while the document goes on
  // further that way: placed afresh, so the next step has room to move.
  const nearTop = domTop < 2 * viewH && v > domTop;
  const nearEnd = span - domTop < 2 * viewH && totalH - viewH - v > span - domTop;
  if (nearTop || nearEnd) return placeScroll(v, totalH, viewH);
  return { domTop, offset: v - domTop };
}
