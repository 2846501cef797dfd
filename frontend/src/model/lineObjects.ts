// Lines and arrows keep their end points as fractions of a box padded around
// them, so a thick stroke or an arrow head stays inside the box that takes
// the pointer.
import type { LineObject } from "./records";

export interface LinePoint {
  x: number;
  y: number;
}

export function lineObject(
  id: string,
  kind: "line" | "arrow",
  p1: LinePoint,
  p2: LinePoint,
  style: { opacity: number; color: string; strokeWidth: number },
): LineObject {
  const pad = style.strokeWidth * 3 + 6;
  const x = Math.min(p1.x, p2.x) - pad;
  const y = Math.min(p1.y, p2.y) - pad;
  const width = Math.abs(p2.x - p1.x) + 2 * pad;
  const height = Math.abs(p2.y - p1.y) + 2 * pad;
  return {
    kind,
    id,
    x,
    y,
    width,
    height,
    rotation: 0,
    opacity: style.opacity,
    color: style.color,
    strokeWidth: style.strokeWidth,
    x1: (p1.x - x) / width,
    y1: (p1.y - y) / height,
    x2: (p2.x - x) / width,
    y2: (p2.y - y) / height,
  };
}

export function lineEndpoints(o: LineObject): [LinePoint, LinePoint] {
  return [
    { x: o.x + o.x1 * o.width, y: o.y + o.y1 * o.height },
    { x: o.x + o.x2 * o.width, y: o.y + o.y2 * o.height },
  ];
}
