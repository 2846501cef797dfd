// What the editor does with each kind of page object, one row per kind (the
// row's module says what it holds: drawing, style, panel rows, gestures).
// The table's type names every kind, so a kind added to `OverlayObject`
// without a row here fails to compile.
import type { OverlayKind, OverlayObject, OverlayOf } from "../../model/records";
import { redactKind, whiteoutKind } from "./kinds/covers";
import { highlightKind } from "./kinds/highlight";
import { imageKind } from "./kinds/images";
import { inkKind, lineKind } from "./kinds/lines";
import { markupKind } from "./kinds/markups";
import { markKind } from "./kinds/marks";
import { noteKind } from "./kinds/notes";
import type { ObjectKind, PropertyRow } from "./kinds/objectKind";
import { shapeKind } from "./kinds/shapes";
import { stampKind } from "./kinds/stamps";
import { textKind } from "./kinds/text";
import type { StylePatch } from "./toolStyle";

export type { PropertyRow } from "./kinds/objectKind";

export type ObjectKinds = { [K in OverlayKind]: ObjectKind<OverlayOf<K>> };

export const objectKinds: ObjectKinds = {
  text: textKind,
  highlight: highlightKind,
  whiteout: whiteoutKind,
  redact: redactKind,
  rect: shapeKind,
  ellipse: shapeKind,
  line: lineKind,
  arrow: lineKind,
  ink: inkKind,
  image: imageKind,
  signature: imageKind,
  note: noteKind,
  stamp: stampKind,
  mark: markKind,
  markup: markupKind,
};

/** The row of the object's kind. */
export function kindOf<O extends OverlayObject>(o: O): ObjectKind<O> {
  // Each row takes objects of its own key's kind; the index can't say so by itself.
  return objectKinds[o.kind] as unknown as ObjectKind<O>;
}

/** How a style change lands on the object: only on the fields its kind has. */
export function applyStyleToObject(object: OverlayObject, patch: StylePatch): OverlayObject {
  return kindOf(object).restyle(object, patch);
}

/** Drawn in the page's multiplied layer: highlights and highlight markups. */
export function isHighlightLike(o: OverlayObject): boolean {
  return kindOf(o).highlight?.is(o) ?? false;
}

/** The properties panel rows of these kinds together. */
export function propertyRows(kinds: Iterable<OverlayKind>): Set<PropertyRow> {
  const rows = new Set<PropertyRow>();
  for (const kind of kinds) for (const row of objectKinds[kind].rows) rows.add(row);
  return rows;
}
