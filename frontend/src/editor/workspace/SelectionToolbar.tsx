// The bar over selected page text: markups, a highlight with a comment,
// copying and redaction marks. Every button runs an entry of the editor's action table.

import { useEffect, useRef, useState } from "react";

import { runAction } from "../../actions/actionTable";
import { editorActions, type EditorActionContext } from "../actions/editorActions";
import { useEditor } from "../objects/editorStore";
import { keepFocus } from "../objects/Pickers";
import { selectionMarkupStyles } from "../layers/selectionMarkups";
import { useTextSelection } from "../layers/textSelection";

/** Where the bar stands over a selection's client box, kept inside the window. */
export function selectionToolbarPlace(box: { left: number; top: number; width: number }, windowWidth: number): { left: number; top: number } {
  return {
    top: Math.max(8, box.top - 44),
    left: Math.max(8, Math.min(windowWidth - 330, box.left + box.width / 2 - 160)),
  };
}

export function SelectionToolbar({ context }: { context: EditorActionContext }) {
  const { tool } = useEditor();
  const selection = useTextSelection();
  const bar = useRef<HTMLDivElement>(null);
  const [held, setHeld] = useState(false);

  // Hidden while the pointer is down outside it: a new drag is making a new selection.
  useEffect(() => {
    const down = (e: PointerEvent) => {
      if (bar.current && e.target instanceof Node && bar.current.contains(e.target)) return;
      setHeld(true);
    };
    const up = () => setHeld(false);
    window.addEventListener("pointerdown", down, true);
    window.addEventListener("pointerup", up, true);
    return () => {
      window.removeEventListener("pointerdown", down, true);
      window.removeEventListener("pointerup", up, true);
    };
  }, []);

  if (!selection || tool !== "select" || held || !selection.pages.some((p) => p.rects.length > 0)) return null;
  const place = selectionToolbarPlace(selection.clientRect, window.innerWidth);
  const run = (id: string) => void runAction(editorActions, id, context);
  const button = (id: string, face: string, title: string) => (
    <button key={id} type="button" className="tc-btn" title={title} aria-label={title} data-action={id} onClick={() => run(id)}>
      {face}
    </button>
  );
  return (
    <div ref={bar} className="sel-toolbar text-toolbar below" role="toolbar" aria-label="Selected text" style={place} {...keepFocus}>
      {selectionMarkupStyles.map((m) => button(`ed.selection.${m.style}`, m.face, m.title))}
      <span className="tc-sep" />
      {button("ed.selection.copy", "Copy", "Copy (Ctrl+C)")}
      {button("ed.selection.comment", "Comment", "Highlight and add a comment")}
      {button("ed.selection.redact", "Redact", "Mark for true redaction (Document > Apply redactions)")}
    </div>
  );
}
