// The topmost layer of a page in the editor: the page's objects (and the
// draft text box) drawn over the page, the highlight blend beneath them, the
// in-place text editor, selection by press, and the text tool's new boxes.
// Moving, resizing, the other creation tools and the menus build on this.

import { useRef, useState } from "react";
import type { PointerEvent as ReactPointerEvent } from "react";

import { makeId } from "../model/ids";
import type { Doc, PageRef } from "../model/model";
import type { OverlayObject, TextObject } from "../model/records";
import { shownObjects, useEditor } from "./editorStore";
import { pageBoxStyle, type Point } from "../model/geometry";
import { pageGeometry } from "../model/model";
import { HighlightBlendLayer, isHighlightLike, ObjectView } from "./ObjectView";
import { TextBoxEditor } from "./TextBoxEditor";
import { newTextObject, placeTextBox } from "./textBoxEdit";
import { noSignatureText, placedAssetObject, signatureAsset } from "./placeAsset";
import { useDocuments } from "../core/docsStore";
import { useOptionalSignatures } from "../core/signatures";
import { addObjectCommand } from "../model/editCommands";

export interface InteractionLayerProps {
  session: Doc;
  pageRef: PageRef;
  k: number;
}

// A press that travels less than this is a click of the text tool.
const textDragPx = 5;

/** Makes a text box being typed lose the focus, which ends its edit first. */
export function blurOpenTextEditor(): void {
  const open = document.activeElement;
  if (open instanceof HTMLElement && open.classList.contains("ov-edit")) open.blur();
}

export function InteractionLayer({ session, pageRef, k }: InteractionLayerProps) {
  const editor = useEditor();
  const { tool, selection, editingId, draft, setSelection, setEditingId, setDraft, applyStyle, finishTextEdit } = editor;
  const { exec, notify } = useDocuments();
  const signatures = useOptionalSignatures();
  const P = pageRef.key;
  const g = pageGeometry(session, pageRef);
  const rootRef = useRef<HTMLDivElement>(null);
  const press = useRef<{ id: number; start: Point; client: Point; dragged: boolean } | null>(null);
  const [ghost, setGhost] = useState<{ left: number; top: number; w: number; h: number } | null>(null);

  const objs = shownObjects(session, P, draft);
  const selected = new Set(selection?.pageKey === P ? selection.ids : []);
  const creating = tool !== "select" && tool !== "edittext";
  const rootClass = ["ov-root", creating ? "creating" : "", tool === "edittext" ? "passive" : "", `tool-${tool}`]
    .filter(Boolean)
    .join(" ");
  const boxStyle = pageBoxStyle(g, k);

  const displayPoint = (e: { clientX: number; clientY: number }): Point => {
    const r = rootRef.current!.getBoundingClientRect();
    return { x: (e.clientX - r.left) / k, y: (e.clientY - r.top) / k };
  };

  const onRootPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!creating || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    blurOpenTextEditor();
    if (tool === "sign") {
      placeSignature(displayPoint(e));
      return;
    }
    if (tool !== "text") return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    press.current = { id: e.pointerId, start: displayPoint(e), client: { x: e.clientX, y: e.clientY }, dragged: false };
  };

  const placeSignature = (at: Point) => {
    const chosen = signatures?.active;
    if (!chosen) {
      notify(noSignatureText, "error");
      return;
    }
    const obj = placedAssetObject(makeId("ov"), "signature", signatureAsset(chosen), g, at);
    exec(session.id, addObjectCommand(session, P, obj));
    editor.setTool("select");
    setSelection({ pageKey: P, ids: [obj.id] });
  };

  const onRootPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p || p.id !== e.pointerId) return;
    if (!p.dragged && Math.hypot(e.clientX - p.client.x, e.clientY - p.client.y) < textDragPx) return;
    p.dragged = true;
    const q = displayPoint(e);
    setGhost({
      left: Math.min(p.start.x, q.x),
      top: Math.min(p.start.y, q.y),
      w: Math.abs(q.x - p.start.x),
      h: Math.abs(q.y - p.start.y),
    });
  };

  const onRootPointerUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p || p.id !== e.pointerId) return;
    press.current = null;
    setGhost(null);
    const base = newTextObject(makeId("ov"), editor.style);
    const obj = placeTextBox(base, g, p.start, displayPoint(e), p.dragged);
    setDraft({ pageKey: P, obj });
    setEditingId(obj.id);
    setSelection({ pageKey: P, ids: [obj.id] });
  };

  const onObjectPointerDown = (e: ReactPointerEvent<HTMLDivElement>, o: OverlayObject) => {
    if (e.button !== 0 || o.id === editingId) return;
    e.stopPropagation();
    if (tool === "text" && o.kind === "text" && !o.locked) {
      e.preventDefault();
      blurOpenTextEditor();
      setSelection({ pageKey: P, ids: [o.id] });
      setEditingId(o.id);
      return;
    }
    if (e.ctrlKey || e.shiftKey) {
      const ids = selection?.pageKey === P ? selection.ids : [];
      const next = ids.includes(o.id) ? ids.filter((id) => id !== o.id) : [...ids, o.id];
      setSelection(next.length ? { pageKey: P, ids: next } : null);
      return;
    }
    if (!selected.has(o.id)) setSelection({ pageKey: P, ids: [o.id] });
  };

  const onObjectDoubleClick = (o: OverlayObject) => {
    if (o.kind !== "text" || o.locked) return;
    setSelection({ pageKey: P, ids: [o.id] });
    setEditingId(o.id);
  };

  return (
    <>
      {/* Outside the root's stacking level, so the multiply reaches the page picture. */}
      <HighlightBlendLayer objs={objs.filter(isHighlightLike)} k={k} style={boxStyle} />
      <div
        ref={rootRef}
        className={rootClass}
        onPointerDown={onRootPointerDown}
        onPointerMove={onRootPointerMove}
        onPointerUp={onRootPointerUp}
        onPointerCancel={() => {
          press.current = null;
          setGhost(null);
        }}
      >
        <div className="ov-rot" style={boxStyle}>
          {objs.map((o) => {
            const editing = o.id === editingId && o.kind === "text";
            const cls = [
              "ov-obj",
              `kind-${o.kind}`,
              selected.has(o.id) ? "sel" : "",
              editing ? "editing" : "",
              o.locked ? "locked" : "",
            ]
              .filter(Boolean)
              .join(" ");
            return (
              <div
                key={o.id}
                className={cls}
                data-id={o.id}
                style={{
                  left: o.x * k,
                  top: o.y * k,
                  width: o.width * k,
                  // While typing, the box follows the editor's height.
                  height: editing ? undefined : o.height * k,
                  minHeight: editing ? o.height * k : undefined,
                  transform: o.rotation ? `rotate(${o.rotation}deg)` : undefined,
                }}
                onPointerDown={(e) => onObjectPointerDown(e, o)}
                onDoubleClick={() => onObjectDoubleClick(o)}
              >
                {editing ? (
                  <TextBoxEditor
                    o={o as TextObject}
                    k={k}
                    onDone={(done, text) => finishTextEdit(P, done, text)}
                    onStyle={applyStyle}
                  />
                ) : (
                  <ObjectView o={o} />
                )}
              </div>
            );
          })}
        </div>
        {ghost && (
          <div className="ov-ghost" style={{ left: ghost.left * k, top: ghost.top * k, width: ghost.w * k, height: ghost.h * k }} />
        )}
      </div>
    </>
  );
}
