// Layout and drawing geometry of page objects and decorations. The page draws
// the results on screen and the build worker writes them into the PDF; both
// import this module, so a saved page looks exactly as the editor showed it.
// Pure and synchronous: no DOM, safe inside a worker.
//
// Box position: from the top-left of an object's own box before its
// rotation, y downwards, PDF points.
import type { FontMetrics, StandardMetricsFor } from "./text/fontMetrics";
import type { Decorations, MarkKind, Rect, StampObject, TextAlign, TextObject } from "./records";

// ---- text boxes ----------------------------------------------------------------

export const textBoxDefaults = {
  lineHeight: 1.2,
  letterSpacing: 0,
  padding: 2,
  borderWidth: 1,
} as const;

export interface TextBoxLayoutInput {
  text: string;
  width: number;
  fontSize: number;
  lineHeight: number;
  letterSpacing: number;
  padding: number;
  borderWidth: number;
  align: TextAlign | string;
}

export interface TextBoxLine {
  text: string;
  x: number;
  width: number;
  baseline: number;
}

export interface TextBoxLayout {
  lines: TextBoxLine[];
  height: number;
  lineBox: number;
  // Border width plus padding.
  inset: number;
}

/** A text box that draws no letters: its background and border need no font. */
export function isBlankText(obj: Pick<TextObject, "text">): boolean {
  return obj.text.trim() === "";
}

export function textBoxLayoutInput(
  obj: Pick<
    TextObject,
    | "text"
    | "width"
    | "fontSize"
    | "lineHeight"
    | "letterSpacing"
    | "padding"
    | "border"
    | "borderWidth"
    | "align"
  >,
): TextBoxLayoutInput {
  return {
    text: obj.text,
    width: obj.width,
    fontSize: obj.fontSize,
    lineHeight: obj.lineHeight ?? textBoxDefaults.lineHeight,
    letterSpacing: obj.letterSpacing ?? textBoxDefaults.letterSpacing,
    padding: obj.padding ?? textBoxDefaults.padding,
    // A border width without a border colour draws nothing and takes no room.
    borderWidth: obj.border ? (obj.borderWidth ?? textBoxDefaults.borderWidth) : 0,
    align: obj.align,
  };
}

export function countCodePoints(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

export function textWidth(
  text: string,
  size: number,
  letterSpacing: number,
  metrics: FontMetrics,
): number {
  const base = metrics.advance(text) * size;
  return letterSpacing ? base + letterSpacing * countCodePoints(text) : base;
}

const piecePattern = /\s+|\S+/gu;
const startsWithSpace = /^\s/u;

export function wrapLines(text: string, maxWidth: number, measure: (t: string) => number): string[] {
  const lines: string[] = [];
  for (const para of text.split("\n")) {
    let cur = "";
    for (const m of para.matchAll(piecePattern)) {
      const piece = m[0];
      if (startsWithSpace.test(piece) || measure((cur + piece).trimEnd()) <= maxWidth) {
        cur += piece;
        continue;
      }
      if (cur.trim() !== "") lines.push(cur.trimEnd());
      cur = "";
      if (measure(piece) <= maxWidth) {
        cur = piece;
        continue;
      }
      // A word wider than the box is broken between characters.
      let frag = "";
      for (const ch of piece) {
        if (frag !== "" && measure(frag + ch) > maxWidth) {
          lines.push(frag);
          frag = "";
        }
        frag += ch;
      }
      cur = frag;
    }
    lines.push(cur.trimEnd());
  }
  return lines;
}

export function layoutTextBox(input: TextBoxLayoutInput, metrics: FontMetrics): TextBoxLayout {
  const inset = input.borderWidth + input.padding;
  const inner = Math.max(1, input.width - 2 * inset);
  const text = metrics.encodable(input.text.replace(/\r\n?/g, "\n").replace(/\t/g, "    "));
  const measure = (t: string) => textWidth(t, input.fontSize, input.letterSpacing, metrics);
  // The small allowance keeps a line that exactly fills the box from wrapping
  // on rounding differences between the page and the worker.
  const wrapped = wrapLines(text, inner + 0.01, measure);
  const lineBox = input.fontSize * input.lineHeight;
  const glyphBox = (metrics.ascent + metrics.descent) * input.fontSize;
  const baselineOffset = (lineBox - glyphBox) / 2 + metrics.ascent * input.fontSize;
  const lines = wrapped.map((line, k): TextBoxLine => {
    const width = line === "" ? 0 : measure(line);
    let x: number;
    if (input.align === "center") x = inset + (inner - width) / 2;
    else if (input.align === "right") x = input.width - inset - width;
    else x = inset;
    return { text: line, x, width, baseline: inset + k * lineBox + baselineOffset };
  });
  return {
    lines,
    height: 2 * inset + Math.max(1, lines.length) * lineBox,
    lineBox,
    inset,
  };
}

// ---- paths -------------------------------------------------------------------------

// Paths are SVG path texts; both the page's SVG and the PDF writer read them.
function n3(v: number): string {
  return v.toFixed(3);
}

function pt(x: number, y: number): string {
  return `${n3(x)} ${n3(y)}`;
}

// ---- markup ------------------------------------------------------------------------

export type MarkupBar =
  | { kind: "bar"; x: number; y: number; width: number; height: number }
  | { kind: "path"; path: string; lineWidth: number };

export function markupBar(style: string, r: Rect): MarkupBar | null {
  const { x, y, width: w, height: h } = r;
  const t = Math.max(0.6, 0.07 * h);
  switch (style) {
    case "underline":
      return { kind: "bar", x, y: y + h - 1.2 * t, width: w, height: t };
    case "strike":
      return { kind: "bar", x, y: y + 0.55 * h - t / 2, width: w, height: t };
    case "squiggly": {
      const a = Math.max(0.8, 0.08 * h);
      const s = Math.max(2, 2.2 * a);
      const m = y + h - 1.2 * a;
      let path = `M ${pt(x, m)}`;
      let up = true;
      // Steps by index, so a long bar doesn't gather rounding drift.
      for (let k = 1; x + k * s <= x + w + 0.01; k++) {
        const X = Math.min(x + k * s, x + w);
        path += ` L ${pt(X, up ? m - a : m + a)}`;
        up = !up;
      }
      return { kind: "path", path, lineWidth: t };
    }
    default:
      return null;
  }
}

// ---- stamps ------------------------------------------------------------------------

export interface StampLayout {
  size: number;
  subSize: number;
  labelBaseline: number;
  subBaseline: number;
  corner: number;
  stroke: number;
}

// The advances are per unit of font size.
export function stampMetrics(
  stamp: Pick<StampObject, "width" | "height" | "sub">,
  labelAdvance: number,
  subAdvance: number,
): StampLayout {
  const w = stamp.width;
  const h = stamp.height;
  const short = Math.min(w, h);
  const margin = 0.12 * short + 2;
  const iw = Math.max(1, w - 2 * margin);
  const ih = Math.max(1, h - 2 * margin);
  const hasSub = !!stamp.sub;
  const labelRoom = hasSub ? 0.62 * ih : ih;
  const size = Math.max(2, Math.min(0.8 * labelRoom, iw / Math.max(0.1, labelAdvance)));
  const subSize = hasSub ? Math.max(2, Math.min(0.3 * ih, iw / Math.max(0.1, subAdvance))) : 0;
  const block = 0.72 * size + (hasSub ? 1.25 * subSize : 0);
  const top = margin + (ih - block) / 2;
  const labelBaseline = top + 0.72 * size;
  return {
    size,
    subSize,
    labelBaseline,
    subBaseline: labelBaseline + 1.15 * subSize,
    corner: 0.12 * short,
    stroke: Math.max(1, 0.05 * short),
  };
}

// ---- marks -------------------------------------------------------------------------

export interface MarkPaths {
  stroke: string[];
  fill: string[];
}

function ellipsePath(cx: number, cy: number, rx: number, ry: number): string {
  const r = `${n3(rx)} ${n3(ry)}`;
  return (
    `M ${pt(cx - rx, cy)} A ${r} 0 1 0 ${pt(cx + rx, cy)} ` + `A ${r} 0 1 0 ${pt(cx - rx, cy)} Z`
  );
}

export function markPath(mark: MarkKind | string, w: number, h: number, strokeWidth: number): MarkPaths {
  const half = strokeWidth / 2;
  const P = (u: number, v: number) => pt(u * w, v * h);
  const tick = (p: number, q: number) => {
    const at = (f: number) => p + (q - p) * f;
    return `M ${P(at(0.08), at(0.55))} L ${P(at(0.38), at(0.84))} L ${P(at(0.94), at(0.14))}`;
  };
  switch (mark) {
    case "check":
      return { stroke: [tick(0, 1)], fill: [] };
    case "cross":
      return {
        stroke: [`M ${P(0.16, 0.16)} L ${P(0.84, 0.84)}`, `M ${P(0.84, 0.16)} L ${P(0.16, 0.84)}`],
        fill: [],
      };
    case "dot":
      return { stroke: [], fill: [ellipsePath(w / 2, h / 2, 0.34 * w, 0.34 * h)] };
    case "circle":
      return {
        stroke: [
          ellipsePath(w / 2, h / 2, Math.max(0.1, w / 2 - half), Math.max(0.1, h / 2 - half)),
        ],
        fill: [],
      };
    case "line":
      return { stroke: [`M ${pt(half, h / 2)} L ${pt(Math.max(half, w - half), h / 2)}`], fill: [] };
    case "checkbox":
      return {
        stroke: [
          `M ${pt(half, half)} L ${pt(w - half, half)} L ${pt(w - half, h - half)} ` +
            `L ${pt(half, h - half)} Z`,
          tick(0.18, 0.84),
        ],
        fill: [],
      };
    default:
      return { stroke: [], fill: [] };
  }
}

// ---- ink and arrows ----------------------------------------------------------------

// A smooth path through a flat x0, y0, x1, y1, ... list: quadratic curves
// through the midpoints, with each recorded point as the control point.
export function inkPath(points: readonly number[]): string {
  const n = Math.floor(points.length / 2);
  if (n === 0) return "";
  const X = (i: number) => points[2 * i]!;
  const Y = (i: number) => points[2 * i + 1]!;
  // A single click still shows as a dot.
  if (n === 1) return `M ${pt(X(0), Y(0))} L ${pt(X(0) + 0.01, Y(0))}`;
  let path = `M ${pt(X(0), Y(0))}`;
  for (let i = 1; i <= n - 2; i++) {
    path += ` Q ${pt(X(i), Y(i))} ${pt((X(i) + X(i + 1)) / 2, (Y(i) + Y(i + 1)) / 2)}`;
  }
  return `${path} L ${pt(X(n - 1), Y(n - 1))}`;
}

function arrowHeadLength(strokeWidth: number): number {
  return Math.max(8, 4.5 * strokeWidth);
}

export function arrowHead(
  x1: number,
  y1: number,
  x2: number,
  y2: number,
  strokeWidth: number,
): [number, number, number, number, number, number] {
  const L = arrowHeadLength(strokeWidth);
  const a = Math.atan2(y2 - y1, x2 - x1);
  const spread = Math.PI / 7;
  return [
    x2,
    y2,
    x2 - L * Math.cos(a - spread),
    y2 - L * Math.sin(a - spread),
    x2 - L * Math.cos(a + spread),
    y2 - L * Math.sin(a + spread),
  ];
}

// The shaft stops inside the head, so a wide stroke doesn't poke out of its tip.
export function arrowShaftEnd(
  x1: number,
  y1: number,
  x2: number,
  y2: number,
  strokeWidth: number,
): { x: number; y: number } {
  const back = 0.8 * arrowHeadLength(strokeWidth);
  const len = Math.hypot(x2 - x1, y2 - y1) || 1;
  return { x: x2 - ((x2 - x1) / len) * back, y: y2 - ((y2 - y1) / len) * back };
}

// ---- decorations -------------------------------------------------------------------

export interface DecorationPage {
  // Zero-based position in the output.
  index: number;
  // Page count of the output.
  total: number;
  date: string;
  filename: string;
}

export interface DecorationLine {
  text: string;
  x: number;
  baseline: number;
  size: number;
}

export function hasDecorations(d: Decorations | null | undefined): boolean {
  if (!d) return false;
  return d.texts.some((t) => t.enabled && t.text.trim() !== "") || d.watermark.enabled;
}

const placeholderPattern = /\{(n|total|date|filename|bates)\}/g;

export function decorationText(text: string, d: Decorations, p: DecorationPage): string | null {
  if (p.index < d.skipFirst) {
    // Uncounted pages still carry their Bates number, never a page number.
    if (!text.includes("{bates}") || text.includes("{n}") || text.includes("{total}")) return null;
  }
  const values: Record<string, string> = {
    n: String(p.index - d.skipFirst + d.start),
    total: String(p.total - d.skipFirst + d.start - 1),
    date: p.date,
    filename: p.filename,
    bates:
      d.bates.prefix +
      String(d.bates.start + p.index).padStart(Math.max(1, d.bates.digits), "0") +
      d.bates.suffix,
  };
  // One pass, so a file name or Bates prefix holding "{n}" stays as written.
  return text.replace(placeholderPattern, (_, name: string) => values[name]!);
}

export function layoutDecorations(
  d: Decorations,
  p: DecorationPage,
  pageWidth: number,
  pageHeight: number,
  standardMetrics: StandardMetricsFor,
): DecorationLine[] {
  const metrics = standardMetrics(d.font, d.bold, false);
  const out: DecorationLine[] = [];
  for (const entry of d.texts) {
    if (!entry.enabled || entry.text.trim() === "") continue;
    const filled = decorationText(entry.text, d, p);
    if (filled === null) continue;
    const text = metrics.encodable(filled);
    const width = metrics.advance(text) * d.size;
    const h = entry.pos[1];
    const x =
      h === "l" ? d.margin : h === "r" ? pageWidth - d.margin - width : (pageWidth - width) / 2;
    const baseline =
      entry.pos[0] === "t"
        ? d.margin + metrics.ascent * d.size
        : pageHeight - d.margin - metrics.descent * d.size;
    out.push({ text, x, baseline, size: d.size });
  }
  return out;
}

export function watermarkSize(
  d: Decorations,
  pageWidth: number,
  standardMetrics: StandardMetricsFor,
): { w: number; h: number } {
  const wm = d.watermark;
  if (wm.kind === "image" && wm.image) {
    const w = Math.max(10, pageWidth * Math.min(1, Math.max(0.05, wm.size)));
    return { w, h: (w * wm.image.h) / wm.image.w };
  }
  // A text watermark is always bold.
  const metrics = standardMetrics(d.font, true, false);
  return { w: metrics.advance(metrics.encodable(wm.text)) * wm.size, h: 0.72 * wm.size };
}

export function watermarkPositions(
  d: Decorations,
  pageWidth: number,
  pageHeight: number,
  markWidth: number,
  markHeight: number,
): { cx: number; cy: number }[] {
  if (d.watermark.layout !== "tile") return [{ cx: pageWidth / 2, cy: pageHeight / 2 }];
  const sx = 1.6 * Math.max(markWidth, 60);
  const sy = 2.6 * Math.max(markHeight, 40);
  const out: { cx: number; cy: number }[] = [];
  // Row k is centred at (k + 1/2) sy; rounding that over sy gives k + 1, so the
  // even-numbered rows (first, third, ...) are the shifted ones.
  for (let k = 0; sy / 2 + k * sy < pageHeight + sy / 2; k++) {
    const cy = sy / 2 + k * sy;
    const shift = k % 2 === 0 ? sx / 2 : 0;
    for (let j = 0; sx / 2 - shift + j * sx < pageWidth + sx / 2; j++) {
      out.push({ cx: sx / 2 - shift + j * sx, cy });
    }
  }
  return out;
}
