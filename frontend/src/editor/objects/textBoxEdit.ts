// A text box from its first press to the end of its edit: where a click of
// the text tool puts the new box, and which command (if any) the finished
// edit becomes.
import type { EditCommand } from "../../model/history";
import type { Doc } from "../../model/model";
import type { TextObject } from "../../model/records";
import { displayRectToPage, type PageGeometry, type Point } from "../../model/geometry";
import { addObjectCommand, deleteObjectsCommand, pageOverlays, updateObjectsCommand } from "../../model/editCommands";
import { fitTextBoxHeight, measureTextBox } from "./textBoxes";
import type { ToolStyle } from "./toolStyle";

export function newTextObject(id: string, s: ToolStyle): TextObject {
  return {
    kind: "text",
    id,
    x: 0,
    y: 0,
    width: 200,
    height: 1,
    rotation: 0,
    opacity: s.opacity,
    text: "",
    fontFamily: s.fontFamily,
    fontSize: s.fontSize,
    color: s.color,
    align: s.align,
    bold: s.bold,
    italic: s.italic,
    underline: s.underline,
    strike: s.strike,
    lineHeight: s.lineHeight,
    letterSpacing: s.letterSpacing,
    bg: s.textBg,
    border: s.textBorder,
    borderWidth: s.textBorderWidth,
    padding: s.textPadding,
  };
}

/**
 * The new text box for a press at `press` and a release at `release` (display
 * points). A click puts the middle of the first line's left end at the press;
 * a drag wider than 12 units gives the box its width.
 */
export function placeTextBox(base: TextObject, g: PageGeometry, press: Point, release: Point, dragged: boolean): TextObject {
  const L = measureTextBox(base);
  let left: number;
  let top: number;
  let width: number;
  const extent = Math.abs(release.x - press.x);
  if (dragged && extent > 12) {
    left = Math.min(press.x, release.x);
    top = Math.min(press.y, release.y);
    width = extent;
  } else {
    left = press.x - L.inset;
    top = press.y - L.lineBox / 2 - L.inset;
    width = Math.min(200, Math.max(60, g.Dw - left - 6));
    if (left + width > g.Dw) left = Math.max(0, g.Dw - width);
  }
  const height = fitTextBoxHeight({ ...base, width }).height;
  const box = displayRectToPage(g, left + width / 2, top + height / 2, width, height);
  return { ...base, ...box };
}

export interface TextEditEnd {
  command: EditCommand | null;
  /** The new or edited box is gone (or never came), so nothing stays selected. */
  clearSelection: boolean;
}

/**
 * What the end of a text box's edit does. `draft` is the editor's current
 * draft object on that page, if any: when the edited box is that draft, its
 * current state (style changes made while typing) is what gets added.
 */
export function textEditEnd(
  doc: Doc,
  pageKey: string,
  draft: TextObject | null,
  edited: TextObject,
  text: string,
): TextEditEnd {
  const blank = text.trim() === "";
  if (draft && draft.id === edited.id) {
    if (blank) return { command: null, clearSelection: true };
    return { command: addObjectCommand(doc, pageKey, fitTextBoxHeight({ ...draft, text })), clearSelection: false };
  }
  const stored = pageOverlays(doc, pageKey).find((o) => o.id === edited.id);
  if (!stored || stored.kind !== "text") return { command: null, clearSelection: false };
  if (blank) return { command: deleteObjectsCommand(doc, pageKey, new Set([stored.id])), clearSelection: true };
  if (text === stored.text) return { command: null, clearSelection: false };
  return {
    command: updateObjectsCommand(doc, pageKey, [fitTextBoxHeight({ ...stored, text })], "Edit text"),
    clearSelection: false,
  };
}
