// What the build writes for each kind of page object, one row per kind. The
// table's type names every kind, so a kind added to `OverlayObject` without
// a row here fails to compile instead of going missing from saved files.
import type { OverlayKind, OverlayObject, OverlayOf } from "../model/records";
import { highlightWriter, whiteoutWriter } from "./kinds/fills";
import { imageWriter } from "./kinds/images";
import { inkWriter } from "./kinds/ink";
import { lineWriter } from "./kinds/lines";
import { markupWriter } from "./kinds/markups";
import { markWriter } from "./kinds/marks";
import { noteWriter, redactWriter } from "./kinds/notes";
import { shapeWriter } from "./kinds/shapes";
import { stampWriter } from "./kinds/stamps";
import { textWriter } from "./kinds/text";
import type { OverlayWriter } from "./kinds/writing";

export type OverlayWriters = { [K in OverlayKind]: OverlayWriter<OverlayOf<K>> };

export const overlayWriters: OverlayWriters = {
  text: textWriter,
  highlight: highlightWriter,
  whiteout: whiteoutWriter,
  redact: redactWriter,
  rect: shapeWriter,
  ellipse: shapeWriter,
  line: lineWriter,
  arrow: lineWriter,
  ink: inkWriter,
  image: imageWriter,
  signature: imageWriter,
  note: noteWriter,
  stamp: stampWriter,
  mark: markWriter,
  markup: markupWriter,
};

/** The row of the object's kind. */
export function writerOf<O extends OverlayObject>(obj: O): OverlayWriter<O> {
  // Each row takes objects of its own key's kind; the index can't say so by itself.
  return overlayWriters[obj.kind] as unknown as OverlayWriter<O>;
}
