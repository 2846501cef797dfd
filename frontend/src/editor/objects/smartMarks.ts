// Looking at what is already printed on a page so that added content fits
// it: the ink and paper colours around a box of the page picture, the text
// style of the nearest run, and where a mark clicked near a form box, a
// drawn box or a word should sit.
import { getPageProxy } from "../../core/loader";
import { pageFontInfo } from "../../core/renderer/fonts";
import { pageTextRuns, type TextRun } from "../../core/renderer/textRuns";
import { displayRectToPage, displayToPage, pageToDisplay, type PageGeometry, type RotatedBox } from "../../model/geometry";
import { pageGeometry, type Doc, type PageRef } from "../../model/model";
import type { MarkKind } from "../../model/records";

/** What these functions need of a canvas: its size and a 2-D context to read pixels from. */
export interface PixelCanvas {
  width: number;
  height: number;
  getContext(kind: "2d", options?: { willReadFrequently?: boolean }): {
    getImageData(x: number, y: number, w: number, h: number): { data: ArrayLike<number> };
  } | null;
}

function readPixels(canvas: PixelCanvas, left: number, top: number, w: number, h: number): ArrayLike<number> | null {
  try {
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    return ctx ? ctx.getImageData(left, top, w, h).data : null;
  } catch {
    // A tainted or lost canvas reads as nothing.
    return null;
  }
}

const hex2 = (v: number) => Math.min(255, Math.max(0, Math.round(v))).toString(16).padStart(2, "0");
export const rgbHex = (r: number, g: number, b: number) => `#${hex2(r)}${hex2(g)}${hex2(b)}`;
const luminance = (r: number, g: number, b: number) => 0.299 * r + 0.587 * g + 0.114 * b;

export interface SampledColors {
  text: string;
  bg: string;
}

const plainColors: SampledColors = { text: "#000000", bg: "#ffffff" };

/** The ink inside a box of canvas pixels (corners in any order) and the paper in a 3-pixel ring round it. */
export function sampleColors(canvas: PixelCanvas, ax: number, ay: number, bx: number, by: number): SampledColors {
  const minX = Math.min(ax, bx);
  const maxX = Math.max(ax, bx);
  const minY = Math.min(ay, by);
  const maxY = Math.max(ay, by);
  const left = Math.max(0, Math.floor(minX) - 3);
  const top = Math.max(0, Math.floor(minY) - 3);
  const right = Math.min(canvas.width, Math.ceil(maxX) + 3);
  const bottom = Math.min(canvas.height, Math.ceil(maxY) + 3);
  const w = right - left;
  const h = bottom - top;
  if (w <= 2 || h <= 2) return { ...plainColors };
  const data = readPixels(canvas, left, top, w, h);
  if (!data) return { ...plainColors };
  const inside: [number, number, number][] = [];
  const ring: [number[], number[], number[]] = [[], [], []];
  for (let r = 0; r < h; r++) {
    for (let c = 0; c < w; c++) {
      const i = (r * w + c) * 4;
      if (data[i + 3]! < 8) continue;
      const px: [number, number, number] = [data[i]!, data[i + 1]!, data[i + 2]!];
      if (c >= minX - left && c < maxX - left && r >= minY - top && r < maxY - top) inside.push(px);
      else for (let k = 0; k < 3; k++) ring[k]!.push(px[k]!);
    }
  }
  const paper = ring.map((list) => {
    if (list.length === 0) return 255;
    list.sort((a, b) => a - b);
    return list[Math.floor(list.length / 2)]!;
  }) as [number, number, number];
  const bg = rgbHex(...paper);
  if (inside.length === 0) return { text: "#000000", bg };
  const dist = (p: [number, number, number]) =>
    Math.abs(p[0] - paper[0]) + Math.abs(p[1] - paper[1]) + Math.abs(p[2] - paper[2]);
  const ranked = inside.map((p) => ({ p, d: dist(p) })).sort((a, b) => b.d - a.d);
  const kept = ranked.slice(0, Math.max(1, Math.floor(0.12 * ranked.length)));
  if (kept[0]!.d < 40) return { text: luminance(...paper) > 128 ? "#000000" : "#ffffff", bg };
  const mean = [0, 1, 2].map((k) => kept.reduce((s, x) => s + x.p[k]!, 0) / kept.length) as [number, number, number];
  return { text: rgbHex(...mean), bg };
}

// ---- a small box drawn on the page -----------------------------------------------------

export interface DisplayBox {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** The inside of a small square box drawn in the page picture around a display point, or null. */
export function drawnBoxAt(canvas: PixelCanvas, Dw: number, x: number, y: number): DisplayBox | null {
  const k = canvas.width / Dw;
  if (!(k > 0)) return null;
  const r = Math.ceil(28 * k);
  const cx = Math.round(x * k);
  const cy = Math.round(y * k);
  const left = Math.max(0, cx - r);
  const top = Math.max(0, cy - r);
  const right = Math.min(canvas.width, cx + r);
  const bottom = Math.min(canvas.height, cy + r);
  const w = right - left;
  const h = bottom - top;
  if (w < 4 || h < 4) return null;
  const data = readPixels(canvas, left, top, w, h);
  if (!data) return null;
  // Window coordinates from here on.
  const dark = (c: number, row: number) => {
    if (c < 0 || row < 0 || c >= w || row >= h) return false;
    const i = (row * w + c) * 4;
    return luminance(data[i]!, data[i + 1]!, data[i + 2]!) < 150;
  };
  const ox = cx - left;
  const oy = cy - top;
  if (dark(ox, oy)) return null;
  const hit = (sx: number, sy: number): number | null => {
    for (let s = 1; s < r; s++) if (dark(ox + sx * s, oy + sy * s)) return s;
    return null;
  };
  const l = hit(-1, 0);
  const rt = hit(1, 0);
  const t = hit(0, -1);
  const b = hit(0, 1);
  if (l === null || rt === null || t === null || b === null) return null;
  const L = ox - l;
  const Rt = ox + rt;
  const T = oy - t;
  const B = oy + b;
  const bw = (Rt - L) / k;
  const bh = (B - T) / k;
  if (bw < 4 || bw > 40 || bh < 4 || bh > 40) return null;
  if (bw > 1.45 * bh || bh > 1.45 * bw) return null;
  const edgePasses = (count: number, counts: (i: number) => boolean) => {
    if (count <= 0) return false;
    let n = 0;
    for (let i = 0; i < count; i++) if (counts(i)) n++;
    return n > 0.75 * count;
  };
  const across = (c: number, row: number, horizontal: boolean) =>
    dark(c, row) || (horizontal ? dark(c, row - 1) || dark(c, row + 1) : dark(c - 1, row) || dark(c + 1, row));
  const cols = Rt - L - 1;
  const rows = B - T - 1;
  const ok =
    edgePasses(cols, (i) => across(L + 1 + i, T, true)) &&
    edgePasses(cols, (i) => across(L + 1 + i, B, true)) &&
    edgePasses(rows, (i) => across(L, T + 1 + i, false)) &&
    edgePasses(rows, (i) => across(Rt, T + 1 + i, false));
  if (!ok) return null;
  return { x0: (L + 1 + left) / k, y0: (T + 1 + top) / k, x1: (Rt + left) / k, y1: (B + top) / k };
}

// ---- marks -----------------------------------------------------------------------------

export function markStrokeWidth(size: number, mark: MarkKind): number {
  const share = mark === "line" ? 0.08 : mark === "circle" ? 0.07 : 0.12;
  return Math.max(0.6, size * share);
}

export interface MarkGeometry extends RotatedBox {
  strokeWidth: number;
}

/** A mark filling (a checkbox), ringing (a circle) or sitting inside a box of page space. */
export function fitMarkInBox(
  mark: MarkKind,
  box: { x: number; y: number; width: number; height: number },
  rotation: number,
): MarkGeometry {
  const s = Math.min(box.width, box.height);
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  let w: number;
  let h: number;
  if (mark === "line") {
    w = box.width;
    h = Math.max(2, 0.25 * s);
  } else {
    const f = mark === "checkbox" ? 0 : mark === "circle" ? -0.15 : 0.14;
    w = h = s * (1 - 2 * f);
  }
  return { x: cx - w / 2, y: cy - h / 2, width: w, height: h, rotation, strokeWidth: markStrokeWidth(s, mark) };
}

/** The run nearest to a page point for a mark: close in height, not too far along. */
export function markRunNear(runs: readonly TextRun[], px: number, py: number): TextRun | null {
  let best: TextRun | null = null;
  let bestScore = Infinity;
  for (const run of runs) {
    const dy = py < run.y ? run.y - py : py > run.y + run.height ? py - run.y - run.height : 0;
    const dx = px < run.x ? run.x - px : px > run.x + run.width ? px - run.x - run.width : 0;
    if (dy > 0.8 * run.size || dx > 12 * run.size) continue;
    const score = 3 * dy + dx;
    if (score < bestScore) {
      bestScore = score;
      best = run;
    }
  }
  return best;
}

/** The word of a run under a page x: spaces count as word breaks, character widths as equal. */
export function wordBoxAt(run: TextRun, px: number): { x: number; width: number } {
  const chars = [...run.text];
  const c = run.width / Math.max(1, chars.length);
  let i = Math.min(chars.length - 1, Math.max(0, Math.floor((px - run.x) / c)));
  if (chars[i] === " " && i > 0) i--;
  let first = i;
  while (first > 0 && chars[first - 1] !== " ") first--;
  let last = i;
  while (last < chars.length - 1 && chars[last + 1] !== " ") last++;
  return { x: run.x + first * c, width: (last - first + 1) * c };
}

/** A mark fitted to the text run near the click: the word itself for lines and circles on it. */
export function fitMarkToRun(mark: MarkKind, run: TextRun, g: PageGeometry, px: number, py: number): MarkGeometry {
  const size = run.size;
  const onRun = px >= run.x && px <= run.x + run.width && py >= run.y && py <= run.y + run.height;
  if ((mark === "line" || mark === "circle") && onRun) {
    const word = wordBoxAt(run, px);
    if (mark === "line") {
      const q = markStrokeWidth(size, "line");
      const h = Math.max(2, 0.3 * size);
      const centre = run.baseline - 0.3 * size;
      return { x: word.x - q, y: centre - h / 2, width: word.width + 2 * q, height: h, rotation: 0, strokeWidth: q };
    }
    return {
      x: word.x - 0.35 * size,
      y: run.y - 0.3 * size,
      width: word.width + 0.7 * size,
      height: run.height + 0.6 * size,
      rotation: 0,
      strokeWidth: markStrokeWidth(size, "circle"),
    };
  }
  const side = mark === "line" ? 2 * size : 0.95 * size;
  const height = mark === "line" ? Math.max(2, 0.15 * side) : side;
  const d = pageToDisplay(g, px, py);
  return { ...displayRectToPage(g, d.x, d.y, side, height), strokeWidth: markStrokeWidth(size, mark) };
}

/** The mark at the tool's own size, upright on the shown page. */
export function toolSizeMark(mark: MarkKind, size: number, g: PageGeometry, x: number, y: number): MarkGeometry {
  const w = mark === "line" ? 2 * size : size;
  const h = mark === "line" ? Math.max(2, 0.15 * size) : size;
  return { ...displayRectToPage(g, x, y, w, h), strokeWidth: markStrokeWidth(size, mark) };
}

// ---- form widgets ----------------------------------------------------------------------

interface WidgetAnnotation {
  annotationType?: number;
  checkBox?: boolean;
  radioButton?: boolean;
  rect?: number[];
}

/** The page-space box of the checkbox or radio button under a page point (2 points of slack), or null. */
export async function formWidgetAt(
  doc: Doc,
  page: PageRef,
  px: number,
  py: number,
): Promise<{ x: number; y: number; width: number; height: number } | null> {
  if (page.kind !== "src") return null;
  const source = doc.sources[page.srcId];
  if (!source?.hasForms) return null;
  const proxy = await getPageProxy(source.pdf, page.srcIndex);
  let annotations: WidgetAnnotation[];
  try {
    annotations = (await proxy.getAnnotations({ intent: "display" })) as WidgetAnnotation[];
  } catch {
    annotations = [];
  }
  const [vx0 = 0, , , vy1 = 0] = proxy.view;
  for (const a of annotations) {
    if (a.annotationType !== 20 || !(a.checkBox || a.radioButton)) continue;
    const r = a.rect;
    if (!Array.isArray(r) || r.length < 4) continue;
    const [r0, r1, r2, r3] = r as [number, number, number, number];
    const box = { x: Math.min(r0, r2) - vx0, y: vy1 - Math.max(r1, r3), width: Math.abs(r2 - r0), height: Math.abs(r3 - r1) };
    if (px >= box.x - 2 && px <= box.x + box.width + 2 && py >= box.y - 2 && py <= box.y + box.height + 2) return box;
  }
  return null;
}

async function runsOf(doc: Doc, page: PageRef): Promise<TextRun[]> {
  if (page.kind !== "src") return [];
  const source = doc.sources[page.srcId];
  if (!source) return [];
  return pageTextRuns(source, page.srcIndex);
}

/**
 * Where a new mark goes for a click at display point (x, y): into the form
 * checkbox under it, else into a small box drawn on the page, else fitted to
 * the text beside it, else at the tool's size. Always answers.
 */
export async function fitSmartMark(
  doc: Doc,
  page: PageRef,
  mark: MarkKind,
  markSize: number,
  x: number,
  y: number,
  canvas: PixelCanvas | null,
): Promise<MarkGeometry> {
  const g = pageGeometry(doc, page);
  const upright = (360 - g.R) % 360;
  const p = displayToPage(g, x, y);
  const widget = await formWidgetAt(doc, page, p.x, p.y).catch(() => null);
  if (widget) return fitMarkInBox(mark, widget, upright);
  if (canvas && canvas.width > 0) {
    const drawn = drawnBoxAt(canvas, g.Dw, x, y);
    if (drawn) {
      const a = displayToPage(g, drawn.x0, drawn.y0);
      const b = displayToPage(g, drawn.x1, drawn.y1);
      const box = { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
      return fitMarkInBox(mark, box, upright);
    }
  }
  const runs = await runsOf(doc, page).catch(() => []);
  const run = markRunNear(runs, p.x, p.y);
  if (run) return fitMarkToRun(mark, run, g, p.x, p.y);
  return toolSizeMark(mark, markSize, g, x, y);
}

// ---- the text style of the page --------------------------------------------------------

export interface SniffedStyle {
  fontSize: number;
  color: string;
  fontFamily: "helvetica" | "times" | "courier";
  bold: boolean;
  italic: boolean;
}

/** The run nearest a page point, weighing height three times the distance along. */
export function nearestRun(runs: readonly TextRun[], x: number, y: number, maxDistance: number): TextRun | null {
  let best: TextRun | null = null;
  let bestScore = Infinity;
  for (const run of runs) {
    const dx = x < run.x ? run.x - x : x > run.x + run.width ? x - run.x - run.width : 0;
    const dy = y < run.y ? run.y - y : y > run.y + run.height ? y - run.y - run.height : 0;
    const score = Math.sqrt((0.5 * dx) ** 2 + (1.5 * dy) ** 2);
    if (score < bestScore) {
      bestScore = score;
      best = run;
    }
  }
  return best && bestScore <= maxDistance ? best : null;
}

/** A text style matching the page's text nearest a page point, or null when none is near. */
export async function sniffTextStyle(
  doc: Doc,
  page: PageRef,
  x: number,
  y: number,
  canvas: PixelCanvas | null,
  maxDistance = 120,
): Promise<{ style: SniffedStyle } | null> {
  if (page.kind !== "src") return null;
  const source = doc.sources[page.srcId];
  if (!source) return null;
  const run = nearestRun(await pageTextRuns(source, page.srcIndex), x, y, maxDistance);
  if (!run) return null;
  const font = await pageFontInfo(source, page.srcIndex, run.fontName).catch(() => null);
  let color = "#111111";
  if (canvas && canvas.width > 0) {
    const g = pageGeometry(doc, page);
    const f = canvas.width / g.Dw;
    const a = pageToDisplay(g, run.x, run.y);
    const b = pageToDisplay(g, run.x + run.width, run.y + run.height);
    color = sampleColors(canvas, a.x * f, a.y * f, b.x * f, b.y * f).text;
  }
  return {
    style: {
      fontSize: Math.round(run.size * 2) / 2,
      color,
      fontFamily: font?.mono ? "courier" : font?.serif ? "times" : "helvetica",
      bold: font?.bold ?? false,
      italic: font?.italic ?? false,
    },
  };
}

/** The page picture a layer sits on, when it has been drawn. */
export function pageCanvasOf(el: Element | null): HTMLCanvasElement | null {
  const box = el?.closest(".page-box");
  return box?.querySelector<HTMLCanvasElement>("canvas.page-canvas") ?? null;
}
