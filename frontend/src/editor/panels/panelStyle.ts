// What the properties panel shows: the kinds whose rows apply, and the
// values those rows start from (the tool defaults, or the first selected
// object's own).

import type { OverlayKind, OverlayObject } from "../../model/records";
import { textBoxDefaults } from "../../model/layout";
import type { ToolId, ToolStyle } from "../objects/toolStyle";

// The tools that make one kind of object and style it from the panel.
const ownKindTools: ReadonlySet<ToolId> = new Set(["note", "stamp", "text", "ink", "highlight", "whiteout", "mark"]);

/** The kinds whose rows are shown: the selected objects' (a highlight markup counts as a highlight), else the tool's. */
export function panelKinds(tool: ToolId, shape: ToolStyle["shape"], selected: readonly OverlayObject[]): Set<OverlayKind> {
  if (selected.length > 0) {
    return new Set(selected.map((o) => (o.kind === "markup" && o.style === "highlight" ? "highlight" : o.kind)));
  }
  if (tool === "shape") return new Set([shape]);
  if (ownKindTools.has(tool)) return new Set([tool as OverlayKind]);
  return new Set();
}

const half = (v: number) => Math.round(v * 2) / 2;

/** The tool style, with the first selected object's values over it. */
export function panelStyle(style: ToolStyle, selected: readonly OverlayObject[]): ToolStyle {
  const s: ToolStyle = { ...style };
  const o = selected[0];
  if (!o) return s;
  const highlightLike = o.kind === "highlight" || (o.kind === "markup" && o.style === "highlight");
  if ("color" in o && o.kind !== "highlight" && o.kind !== "whiteout") s.color = o.color;
  if (highlightLike) {
    s.highlightColor = o.color;
    s.highlightOpacity = o.opacity;
  } else {
    s.opacity = o.opacity;
  }
  if ("strokeWidth" in o) s.strokeWidth = o.strokeWidth;
  switch (o.kind) {
    case "markup":
      if (o.style !== "highlight") s.markupColor = o.color;
      break;
    case "note":
      s.noteColor = o.color;
      break;
    case "stamp":
      s.stamp = o.sub === undefined ? { label: o.label, color: o.color } : { label: o.label, sub: o.sub, color: o.color };
      break;
    case "whiteout":
      s.whiteoutColor = o.color;
      break;
    case "mark":
      s.markColor = o.color;
      s.mark = o.mark;
      s.markSize = half(Math.max(o.width, o.height));
      break;
    case "rect":
    case "ellipse":
      s.fill = o.fill;
      break;
    case "text":
      s.fontFamily = o.fontFamily;
      s.fontSize = o.fontSize;
      s.bold = o.bold;
      s.italic = o.italic;
      s.align = o.align;
      s.underline = o.underline ?? false;
      s.strike = o.strike ?? false;
      s.lineHeight = o.lineHeight ?? textBoxDefaults.lineHeight;
      s.letterSpacing = o.letterSpacing ?? 0;
      s.textBg = o.bg ?? null;
      s.textBorder = o.border ?? null;
      s.textBorderWidth = o.borderWidth ?? 1;
      s.textPadding = o.padding ?? textBoxDefaults.padding;
      break;
    default:
      break;
  }
  return s;
}

/** A rotation in degrees as the panel shows it: within -180..180, whole. */
export function shownRotation(rotation: number): number {
  const r = ((rotation % 360) + 360) % 360;
  return Math.round(r > 180 ? r - 360 : r);
}

/** The stored rotation for a shown one. */
export function storedRotation(shown: number): number {
  return (shown + 360) % 360;
}
