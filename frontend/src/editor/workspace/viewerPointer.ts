// Presses on the viewer that belong to no object: letting go of the
// selection, and the paste menu on an empty spot of a page.

import type { MouseEvent as ReactMouseEvent, PointerEvent as ReactPointerEvent } from "react";

import { hasClipboard } from "../../model/objectSelection";
import type { EditorStore } from "../objects/editorStore";
import { hasTextSelection } from "../layers/textSelection";

export function viewerPointerHandlers(
  editor: Pick<EditorStore, "editingId" | "selection" | "setSelection">,
  openPasteMenu: (x: number, y: number, pageKey: string) => void,
) {
  return {
    // A press outside every object and handle lets go of the selection;
    // Shift and Ctrl keep it, so a marquee or press can add to it. The side
    // panel styles the selection, so a press there keeps it.
    onPointerDown: (e: ReactPointerEvent) => {
      if (editor.editingId || e.shiftKey || e.ctrlKey || e.button !== 0) return;
      const target = e.target instanceof Element ? e.target : null;
      if (target?.closest(".ov-obj, .ov-handle, .ov-rotate, .text-toolbar, .side-panel")) return;
      if (editor.selection) editor.setSelection(null);
    },
    // A right click on an empty spot of a page offers to paste copied objects there.
    onContextMenu: (e: ReactMouseEvent) => {
      const target = e.target instanceof Element ? e.target : null;
      const box = target?.closest<HTMLElement>(".page-box");
      if (!box || !box.dataset.page || target?.closest(".ov-obj, input, textarea, select")) return;
      if (hasTextSelection() || !hasClipboard()) return;
      e.preventDefault();
      openPasteMenu(e.clientX, e.clientY, box.dataset.page);
    },
  };
}
