// Selected page text turned into markup objects: one per page, its box the
// union of that page's selected line rectangles.

import { addObjectCommand, combineCommands } from "../../model/editCommands";
import { unionRect } from "../../model/geometry";
import { makeId } from "../../model/ids";
import type { MarkupObject, MarkupStyle } from "../../model/records";
import { newComment } from "../../model/comments";
import type { TextSelection } from "./textSelection";
import type { Doc, EditCommand } from "../../model/model";
import { loadAuthorName, type ToolStyle } from "../objects/toolStyle";

export const selectionMarkupStyles: readonly { style: MarkupStyle; face: string; title: string }[] = [
  { style: "highlight", face: "Highlight", title: "Highlight the selected text" },
  { style: "underline", face: "U", title: "Underline" },
  { style: "strike", face: "S", title: "Strikethrough" },
  { style: "squiggly", face: "≈", title: "Squiggly underline" },
];

/** One markup per selected page with rectangles; only the first carries a new comment, and only when asked. */
export function markupsFromSelection(
  selection: TextSelection,
  style: MarkupStyle,
  color: string,
  opacity: number,
  withComment: boolean,
): { pageKey: string; obj: MarkupObject }[] {
  const out: { pageKey: string; obj: MarkupObject }[] = [];
  for (const page of selection.pages) {
    const box = unionRect(page.rects);
    if (!box) continue;
    const obj: MarkupObject = {
      id: makeId("ov"),
      kind: "markup",
      style,
      color,
      opacity,
      ...box,
      rotation: 0,
      rects: page.rects.map((r) => ({ x: r.x - box.x, y: r.y - box.y, width: r.width, height: r.height })),
      text: page.text.replace(/\s+/g, " ").trim(),
    };
    if (withComment && out.length === 0) obj.comment = newComment(loadAuthorName());
    out.push({ pageKey: page.pageKey, obj });
  }
  return out;
}

/**
 * The one undo step that marks up the selection in `style`, in the tool's
 * colours, and the first new markup (the one a comment goes on); null when no
 * selected page has rectangles.
 */
export function selectionMarkupCommand(
  doc: Doc,
  selection: TextSelection,
  style: MarkupStyle,
  tools: Pick<ToolStyle, "highlightColor" | "highlightOpacity" | "markupColor">,
  withComment: boolean,
): { command: EditCommand; first: { pageKey: string; obj: MarkupObject } } | null {
  const highlight = style === "highlight";
  const marks = markupsFromSelection(
    selection,
    style,
    highlight ? tools.highlightColor : tools.markupColor,
    highlight ? tools.highlightOpacity : 1,
    withComment,
  );
  if (marks.length === 0) return null;
  // Each step is built against the document as the steps before it left it.
  let d = doc;
  const steps = marks.map(({ pageKey, obj }) => {
    const step = addObjectCommand(d, pageKey, obj);
    d = step.apply(d);
    return step;
  });
  const command = steps.length === 1 ? steps[0]! : combineCommands(`Add ${style}`, steps);
  return { command, first: marks[0]! };
}
