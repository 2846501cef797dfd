// What the editor does with one kind of page object: how it is drawn, how a
// style change lands on it, what the properties panel shows for it and how
// the page's gestures treat it. `objectKinds.ts` holds one row per kind.
import type { ResizeHandle } from "../../../model/objectGestures";
import { keepsRatio, resizeObject } from "../../../model/objectGestures";
import type { ObjectComment, OverlayObject } from "../../../model/records";
import type { StylePatch, ToolStyle } from "../toolStyle";

/**
 * The properties panel's rows, each a group the panel shows in its own order
 * once any kind it shows has it ("text" is the font and text box rows).
 */
export type PropertyRow =
  | "text"
  | "color"
  | "stroke"
  | "fill"
  | "highlight"
  | "mark"
  | "stamp"
  | "note"
  | "markup"
  | "whiteout"
  | "redact"
  | "opacity"
  | "rotation";

/** The comment an object carries, for kinds that carry one. */
export interface ObjectComments<O extends OverlayObject> {
  /** A press on the object opens its comment (a note is its comment). */
  openOnPress: boolean;
  /** The popup's quoted line. */
  title(o: O): string;
  with(o: O, comment: ObjectComment): OverlayObject;
  /** The object once its comment is deleted, or null when it goes with it. */
  without(o: O): OverlayObject | null;
}

/** A highlight drawn in the page's multiplied layer instead of over it. */
export interface HighlightDrawing<O extends OverlayObject> {
  is(o: O): boolean;
  /** Its boxes at `k` pixels per point, in the shown page. */
  boxes(o: O, k: number): JSX.Element[];
}

export interface ObjectKind<O extends OverlayObject> {
  /** The drawing filling the box the caller places; never asked of an object its `highlight` drawing takes. */
  draw(o: O): JSX.Element | null;
  highlight: HighlightDrawing<O> | null;
  /** A copy of the object with the style change applied to the fields it has. */
  restyle(o: O, patch: StylePatch): OverlayObject;
  /** The values the properties panel shows for the object, over the tool style. */
  panelValues(o: O): Partial<ToolStyle>;
  rows: readonly PropertyRow[];
  /** What a selected object shows to change it: resize and turn handles, its end points, or nothing. */
  handles: "box" | "ends" | "none";
  /** The object after a resize handle moved by dx, dy (page points, shown axes); Shift keeps the ratio. */
  resize(o: O, handle: ResizeHandle, dx: number, dy: number, R: number, shift: boolean): OverlayObject;
  /** What a double-click opens: its text for typing (as the text tool's press does), or its comment. */
  opens: "edit" | "comment" | null;
  comment: ObjectComments<O> | null;
}

// ---- shared by the rows -----------------------------------------------------------------

export function has<K extends keyof ToolStyle>(patch: StylePatch, field: K): patch is StylePatch & Record<K, ToolStyle[K]> {
  return patch[field] !== undefined;
}

/** A copy of the object taking the patch's opacity. */
export function withOpacity<O extends OverlayObject>(o: O, patch: StylePatch): O {
  const out = { ...o };
  if (has(patch, "opacity")) out.opacity = patch.opacity;
  return out;
}

/** A copy of a stroked object taking the patch's opacity, colour and stroke width. */
export function restyleStroke<O extends OverlayObject & { color: string; strokeWidth: number }>(object: O, patch: StylePatch): O {
  const o = withOpacity(object, patch);
  if (has(patch, "color")) o.color = patch.color;
  if (has(patch, "strokeWidth")) o.strokeWidth = patch.strokeWidth;
  return o;
}

/** A resize that keeps the ratio of kinds that must (pictures, most marks) or when Shift is down. */
function boxResize<O extends OverlayObject>(o: O, handle: ResizeHandle, dx: number, dy: number, R: number, shift: boolean): O {
  return resizeObject(o, handle, dx, dy, R, keepsRatio(o) || shift);
}

/** The fields most kinds share: drawn over the page, a box with resize and turn handles, nothing a double-click opens, no comment. */
type BoxKindDefaults = "highlight" | "handles" | "resize" | "opens" | "comment";

/** A kind's row, the fields it leaves out taking the shared box defaults. */
export function boxKind<O extends OverlayObject>(
  row: Omit<ObjectKind<O>, BoxKindDefaults> & Partial<Pick<ObjectKind<O>, BoxKindDefaults>>,
): ObjectKind<O> {
  return { highlight: null, handles: "box", resize: boxResize, opens: null, comment: null, ...row };
}
