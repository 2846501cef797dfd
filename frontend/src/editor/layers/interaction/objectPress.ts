// Presses on the page's objects: selecting (Ctrl or Shift adds and takes
// away), starting a move, opening a text box for typing or an object's
// comment, and the object menu.
import type { MouseEvent as ReactMouseEvent, PointerEvent as ReactPointerEvent } from "react";

import { isTypingTarget } from "../../../actions/keys";
import type { OverlayObject } from "../../../model/records";
import { kindOf } from "../../objects/objectKinds";
import { clearTextSelection } from "../textSelection";
import { blurOpenTextEditor, type LayerContext } from "./layerContext";
import type { ObjectDrags } from "./useObjectDrags";

export interface ObjectPress {
  onPointerDown(e: ReactPointerEvent<HTMLDivElement>, o: OverlayObject): void;
  onDoubleClick(o: OverlayObject): void;
  onContextMenu(e: ReactMouseEvent, o: OverlayObject): void;
}

/** The handlers of this render: `shown` are the page's objects as drawn now, `selectedIds` the selection on this page. */
export function objectPress(
  ctx: LayerContext,
  shown: readonly OverlayObject[],
  selectedIds: readonly string[],
  startMove: ObjectDrags["startMove"],
): ObjectPress {
  const { P, editor, creating } = ctx;
  const { tool, editingId, commentId, setSelection, setEditingId, setCommentId, setObjMenu } = editor;
  const selected = new Set(selectedIds);

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>, o: OverlayObject) => {
    if (e.button !== 0 || o.id === editingId) return;
    e.stopPropagation();
    if (tool === "text" && kindOf(o).opens === "edit" && !o.locked) {
      e.preventDefault();
      blurOpenTextEditor();
      setSelection({ pageKey: P, ids: [o.id] });
      setEditingId(o.id);
      return;
    }
    // The drag is the object's: it selects no page text under it (nor
    // keeps a selection made before), so Ctrl+C copies the object.
    e.preventDefault();
    clearTextSelection();
    // The focus leaves a field as the press would have taken it: the object's keys are next.
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && isTypingTarget(focused)) focused.blur();
    if (e.ctrlKey || e.shiftKey) {
      const next = selected.has(o.id) ? selectedIds.filter((id) => id !== o.id) : [...selectedIds, o.id];
      setSelection(next.length ? { pageKey: P, ids: next } : null);
      return;
    }
    let moving: OverlayObject[];
    if (selected.has(o.id)) {
      moving = shown.filter((x) => selected.has(x.id));
    } else {
      moving = [o];
      setSelection({ pageKey: P, ids: [o.id] });
    }
    if (kindOf(o).comment?.openOnPress) setCommentId(o.id);
    else if (commentId && commentId !== o.id) setCommentId(null);
    startMove(e, moving);
  };

  const onDoubleClick = (o: OverlayObject) => {
    const opens = kindOf(o).opens;
    if (opens === "comment") {
      setSelection({ pageKey: P, ids: [o.id] });
      setCommentId(o.id);
    } else if (opens === "edit" && !o.locked) {
      setSelection({ pageKey: P, ids: [o.id] });
      setEditingId(o.id);
    }
  };

  const onContextMenu = (e: ReactMouseEvent, o: OverlayObject) => {
    if (o.id === editingId || creating) return;
    e.preventDefault();
    e.stopPropagation();
    if (!selected.has(o.id)) setSelection({ pageKey: P, ids: [o.id] });
    setObjMenu({ x: e.clientX, y: e.clientY });
  };

  return { onPointerDown, onDoubleClick, onContextMenu };
}
