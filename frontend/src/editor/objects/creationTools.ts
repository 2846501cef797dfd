// The objects the creating tools make from the current tool style: the click
// tools' boxes centred on the press, the drag tools' objects from the points
// of the gesture, and the crop rectangle. No DOM here, so every size rule is
// tested as plain arithmetic.
import { fontMetricsLib } from "./fontMetricsReady";
import { displayRectToPage, displayToPage, unionRect, type PageGeometry, type Point, type Rect } from "../../model/geometry";
import { lineObject } from "../../model/lineObjects";
import type { ImageAsset } from "../../model/model";
import type {
  HighlightObject,
  ImageObject,
  InkObject,
  LineObject,
  NoteObject,
  OverlayObject,
  RedactObject,
  ShapeObject,
  StampObject,
  WhiteoutObject,
} from "../../model/records";
import { fillDateTime, type ToolId, type ToolStyle } from "./toolStyle";

/** Tools that follow the pointer with a preview and create on release. */
export const dragTools: ReadonlySet<ToolId> = new Set<ToolId>(["shape", "ink", "highlight", "whiteout", "redact"]);

export function inkObject(id: string, points: readonly Point[], s: ToolStyle): InkObject {
  const w = s.strokeWidth;
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const minX = Math.min(...xs);
  const minY = Math.min(...ys);
  const x = minX - w;
  const y = minY - w;
  const width = Math.max(1, Math.max(...xs) - minX + 2 * w);
  const height = Math.max(1, Math.max(...ys) - minY + 2 * w);
  return {
    kind: "ink",
    id,
    x,
    y,
    width,
    height,
    rotation: 0,
    opacity: s.opacity,
    strokes: [points.flatMap((p) => [(p.x - x) / width, (p.y - y) / height])],
    color: s.color,
    strokeWidth: w,
  };
}

export type BoxTool = "highlight" | "whiteout" | "redact" | "shape";

export function boxObject(
  id: string,
  tool: BoxTool,
  s: ToolStyle,
  a: Point,
  b: Point,
): HighlightObject | WhiteoutObject | RedactObject | ShapeObject {
  const box = { id, x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y), rotation: 0 };
  switch (tool) {
    case "highlight":
      return { ...box, kind: "highlight", color: s.highlightColor, opacity: s.highlightOpacity };
    case "whiteout":
      return { ...box, kind: "whiteout", color: s.whiteoutColor, opacity: 1 };
    case "redact":
      return { ...box, kind: "redact", opacity: 1 };
    default:
      return {
        ...box,
        kind: s.shape === "ellipse" ? "ellipse" : "rect",
        color: s.color,
        strokeWidth: s.strokeWidth,
        fill: s.fill,
        opacity: s.opacity,
      };
  }
}

/** A highlight drag shorter than this (page units) may be a stroke along a line of text, asked about its words. */
export const lineDragMaxHeight = 20;

/**
 * The words a highlight drag from `a` to `b` (page points) takes when it runs
 * along a line: its box holds almost no height, less than half the height of
 * the words it crosses, so as a box it would cover only a sliver of them. The
 * box over those words, or null when the drag crosses none or is a box of its own.
 */
export function lineDragBox(a: Point, b: Point, words: readonly Rect[]): Rect | null {
  const x0 = Math.min(a.x, b.x);
  const x1 = Math.max(a.x, b.x);
  const y0 = Math.min(a.y, b.y);
  const y1 = Math.max(a.y, b.y);
  const crossed = words.filter((w) => w.x <= x1 && w.x + w.width >= x0 && w.y <= y1 && w.y + w.height >= y0);
  if (crossed.length === 0) return null;
  const lowest = Math.min(...crossed.map((w) => w.height));
  if (y1 - y0 >= lowest / 2) return null;
  return unionRect(crossed);
}

/** What a drag tool shows for the press point and the pointer now (page points so far for ink). */
export function dragObject(id: string, tool: BoxTool | "ink", s: ToolStyle, points: readonly Point[]): OverlayObject {
  const first = points[0]!;
  const last = points.at(-1)!;
  if (tool === "ink") return inkObject(id, points, s);
  if (tool === "shape" && (s.shape === "line" || s.shape === "arrow")) return lineObject(id, s.shape, first, last, s);
  return boxObject(id, tool, s, first, last);
}

/** Too small to mean anything: a slip of the pointer, not a drawing. */
export function worthKeeping(o: OverlayObject): boolean {
  if (o.kind === "line" || o.kind === "arrow") {
    const l = o as LineObject;
    return Math.hypot((l.x2 - l.x1) * l.width, (l.y2 - l.y1) * l.height) > 4;
  }
  if (o.kind === "ink") return (o.strokes[0]?.length ?? 0) >= 4;
  return o.width > 3 && o.height > 3;
}

export function noteObject(id: string, g: PageGeometry, at: Point, s: ToolStyle, author: string, now: number): NoteObject {
  return {
    kind: "note",
    id,
    ...displayRectToPage(g, at.x, at.y, 18, 18),
    opacity: 1,
    color: s.noteColor,
    comment: { text: "", author, time: now },
  };
}

/** A stamp's box from its text: wide enough for the label at 19 points and the sub-line at 9. */
export function stampSize(label: string, sub: string | undefined): { width: number; height: number } {
  const m = fontMetricsLib().standardFontMetrics("helvetica", true, false);
  const lines = Math.max(m.advance(label) * 19, sub ? m.advance(sub) * 9 : 0);
  return { width: Math.max(80, lines + 26), height: sub ? 46 : 34 };
}

export function stampObject(id: string, g: PageGeometry, at: Point, s: ToolStyle, now: Date = new Date()): StampObject {
  const sub = s.stamp.sub ? fillDateTime(s.stamp.sub, now) : undefined;
  const { width, height } = stampSize(s.stamp.label, sub);
  const o: StampObject = {
    kind: "stamp",
    id,
    ...displayRectToPage(g, at.x, at.y, width, height),
    opacity: 1,
    label: s.stamp.label,
    color: s.stamp.color,
  };
  if (sub !== undefined) o.sub = sub;
  return o;
}

export interface PlacedAsset extends ImageAsset {
  assetId: string;
}

/** Signatures go down 160 wide; images at most three quarters of their pixels and 60 % of the page. */
export function placedImageWidth(kind: "image" | "signature", asset: Pick<ImageAsset, "w">, Dw: number): number {
  const width = kind === "signature" ? 160 : Math.min(0.75 * asset.w, 0.6 * Dw);
  return Math.max(20, width);
}

export function imageObject(id: string, kind: "image" | "signature", g: PageGeometry, at: Point, asset: PlacedAsset): ImageObject {
  const width = placedImageWidth(kind, asset, g.Dw);
  const height = asset.w > 0 ? (width * asset.h) / asset.w : width;
  return {
    kind,
    id,
    ...displayRectToPage(g, at.x, at.y, width, height),
    opacity: 1,
    assetId: asset.assetId,
    bytes: asset.bytes,
    mime: asset.mime,
  };
}

/** A display point held inside the shown page. */
export function clampToPage(g: PageGeometry, p: Point): Point {
  return { x: Math.min(g.Dw, Math.max(0, p.x)), y: Math.min(g.Dh, Math.max(0, p.y)) };
}

/** The crop box in page points between two display points, or null when under 10 units on a side. */
export function cropRectBetween(
  g: PageGeometry,
  a: Point,
  b: Point,
): { x: number; y: number; width: number; height: number } | null {
  if (Math.abs(b.x - a.x) < 10 || Math.abs(b.y - a.y) < 10) return null;
  const p = displayToPage(g, a.x, a.y);
  const q = displayToPage(g, b.x, b.y);
  return { x: Math.min(p.x, q.x), y: Math.min(p.y, q.y), width: Math.abs(q.x - p.x), height: Math.abs(q.y - p.y) };
}
