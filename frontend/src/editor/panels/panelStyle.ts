// What the properties panel shows: the kinds whose rows apply, and the
// values those rows start from (the tool defaults, or the first selected
// object's own).

import type { OverlayKind, OverlayObject } from "../../model/records";
import { isHighlightLike, kindOf } from "../objects/objectKinds";
import type { ToolId, ToolStyle } from "../objects/toolStyle";

// The tools that make one kind of object and style it from the panel.
const ownKindTools: ReadonlySet<ToolId> = new Set(["note", "stamp", "text", "ink", "highlight", "whiteout", "mark"]);

/** The kinds whose rows are shown: the selected objects' (a highlight markup counts as a highlight), else the tool's. */
export function panelKinds(tool: ToolId, shape: ToolStyle["shape"], selected: readonly OverlayObject[]): Set<OverlayKind> {
  if (selected.length > 0) {
    return new Set(selected.map((o) => (isHighlightLike(o) ? "highlight" : o.kind)));
  }
  if (tool === "shape") return new Set([shape]);
  if (ownKindTools.has(tool)) return new Set([tool as OverlayKind]);
  return new Set();
}

/** The tool style, with the first selected object's values over it. */
export function panelStyle(style: ToolStyle, selected: readonly OverlayObject[]): ToolStyle {
  const o = selected[0];
  return o ? { ...style, ...kindOf(o).panelValues(o) } : { ...style };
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
