// Turning a link's or bookmark's destination into a page and a position in
// page space.

import { getPageProxy } from "../../core/loader";
import type { Source } from "../../model/model";

export interface Destination {
  srcIndex: number;
  left: number | null;
  top: number | null;
}

export interface LinkTarget {
  srcId: string;
  url?: string;
  dest?: string | unknown[];
  action?: string;
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export async function resolveDestination(source: Source, dest: string | unknown[]): Promise<Destination | null> {
  try {
    const explicit = typeof dest === "string" ? await source.pdf.getDestination(dest) : dest;
    if (!Array.isArray(explicit) || explicit.length === 0) return null;
    const ref = explicit[0] as unknown;
    let index: number;
    if (ref && typeof ref === "object" && "num" in ref) {
      index = await source.pdf.getPageIndex(ref as { num: number; gen: number });
    } else if (Number.isInteger(ref)) {
      index = ref as number;
    } else return null;
    if (index < 0 || index >= source.pageCount) return null;
    const kind = (explicit[1] as { name?: unknown } | undefined)?.name;
    let left: number | null = null;
    let top: number | null = null;
    switch (kind) {
      case "XYZ":
        left = num(explicit[2]);
        top = num(explicit[3]);
        break;
      case "FitH":
      case "FitBH":
        top = num(explicit[2]);
        break;
      case "FitV":
      case "FitBV":
        left = num(explicit[2]);
        break;
      case "FitR":
        left = num(explicit[2]);
        top = num(explicit[5]);
        break;
      default:
        break;
    }
    const page = await getPageProxy(source.pdf, index);
    const [x0, , , y1] = page.view;
    return {
      srcIndex: index,
      left: left === null ? null : left - x0,
      top: top === null ? null : y1 - top,
    };
  } catch {
    return null;
  }
}

export interface LinkArea {
  x: number;
  y: number;
  width: number;
  height: number;
  url?: string;
  dest?: string | unknown[];
  action?: string;
}

interface AnnotationLike {
  annotationType?: number;
  rect?: number[];
  url?: string;
  dest?: string | unknown[];
  action?: string;
}

/** Link annotations of a page, placed in page space against its view box. */
export function linkAreas(annotations: AnnotationLike[], view: number[]): LinkArea[] {
  const [vx0, , , vy1] = view;
  const out: LinkArea[] = [];
  for (const a of annotations) {
    if (a.annotationType !== 2 || !Array.isArray(a.rect) || a.rect.length < 4) continue;
    if (!a.url && !a.dest && !a.action) continue;
    const [x0, y0, x1, y1] = a.rect;
    const area: LinkArea = {
      x: Math.min(x0, x1) - vx0,
      y: vy1 - Math.max(y0, y1),
      width: Math.abs(x1 - x0),
      height: Math.abs(y1 - y0),
    };
    if (a.url) area.url = a.url;
    if (a.dest) area.dest = a.dest;
    if (a.action) area.action = a.action;
    out.push(area);
  }
  return out;
}
