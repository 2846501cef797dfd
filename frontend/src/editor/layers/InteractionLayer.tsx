// The topmost layer of a page in the editor: the page's objects drawn over
// the page, and every pointer gesture on them. Selecting by press, modifier
// press and marquee; moving with snapping; resizing by handles and line end
// points; turning by the rotation handle; the creating tools. A gesture only
// changes a preview local to this layer while it runs, and ends in at most
// one edit command, so each finished gesture is one undo step.
//
// The gestures live in interaction/, each over the `LayerContext` built
// here: the creating tools, the drags of selected objects and the marquee
// (hooks with their own previews), presses on objects, one object's box and
// handles, the comment popup and the text toolbar. What varies by kind comes
// from `objectKinds.ts`.

import { useRef, useState } from "react";

import { useOpenDocuments } from "../../core/docs/documents";
import { useSignatures } from "../../core/signatures";
import { displayToPage, pageBoxStyle, type Point } from "../../model/geometry";
import type { Doc, PageRef } from "../../model/model";
import { pageGeometry } from "../../model/model";
import type { TextObject } from "../../model/records";
import { CommentPopup } from "../objects/CommentPopup";
import { shownObjects, useEditor } from "../objects/editorStore";
import { withFontMetrics } from "../objects/fontMetricsReady";
import { HighlightBlendLayer, isHighlightLike } from "../objects/ObjectView";
import { commentPopupOf } from "./interaction/commentPopup";
import { CropShade } from "./interaction/CropShade";
import type { LatestState, LayerContext } from "./interaction/layerContext";
import { usePointerFollow } from "./interaction/followPointer";
import { ObjectBox } from "./interaction/ObjectBox";
import { ObjectTextToolbar } from "./interaction/ObjectTextToolbar";
import { useCreationTools } from "./interaction/useCreationTools";
import { useMarquee } from "./interaction/useMarquee";
import { useObjectDrags } from "./interaction/useObjectDrags";
import { objectPress } from "./interaction/objectPress";

export interface InteractionLayerProps {
  session: Doc;
  pageRef: PageRef;
  k: number;
}

// Creating and editing objects measures text: the layer shows once the metrics are in.
export const InteractionLayer = withFontMetrics(function InteractionLayer({ session, pageRef, k }: InteractionLayerProps) {
  const editor = useEditor();
  const { exec, notify } = useOpenDocuments();
  const signatures = useSignatures();
  const { tool, selection, editingId, draft, commentId, flashId, cropDraft, applyStyle, finishTextEdit } = editor;
  const P = pageRef.key;
  const g = pageGeometry(session, pageRef);
  const rootRef = useRef<HTMLDivElement>(null);
  // The text toolbar as last drawn, for placing it inside the page.
  const [toolbarSize, setToolbarSize] = useState<{ width: number; height: number } | null>(null);

  // Handlers that run after a render read the newest state through this.
  const latest = useRef<LatestState>({ session, k, editor, signatures });
  latest.current = { session, k, editor, signatures };

  const follow = usePointerFollow();
  const creating = tool !== "select" && tool !== "edittext";
  const ctx: LayerContext = {
    session,
    pageRef,
    P,
    g,
    k,
    editor,
    creating,
    rootRef,
    latest,
    notify,
    run: (command) => exec(latest.current.session.id, command),
    follow,
    displayPoint: (e) => {
      const r = rootRef.current!.getBoundingClientRect();
      return { x: (e.clientX - r.left) / k, y: (e.clientY - r.top) / k };
    },
    toPage: (d: Point) => displayToPage(g, d.x, d.y),
  };

  const creation = useCreationTools(ctx);
  const drags = useObjectDrags(ctx);
  const marquee = useMarquee(ctx);

  const objs = shownObjects(session, P, draft).map((o) => drags.previews?.get(o.id) ?? o);
  if (creation.drawing) objs.push(creation.drawing);
  const selectedIds = selection?.pageKey === P ? selection.ids : [];
  const press = objectPress(ctx, objs, selectedIds, drags.startMove);
  const rootClass = ["ov-root", creating ? "creating" : "", tool === "edittext" ? "passive" : "", `tool-${tool}`]
    .filter(Boolean)
    .join(" ");
  const boxStyle = pageBoxStyle(g, k);

  const gestureShown = drags.previews !== null || creation.drawing !== null;
  const single = selectedIds.length === 1;
  const one = single ? objs.find((o) => o.id === selectedIds[0]) : undefined;
  const toolbarFor = !gestureShown && one?.kind === "text" ? one : null;
  const commentPopup = commentPopupOf(ctx, selectedIds, drags.previews !== null);
  const { guides } = drags;
  const { ghost } = creation;

  return (
    <>
      {/* Outside the root's stacking level, so the multiply reaches the page picture. */}
      <HighlightBlendLayer objs={objs.filter(isHighlightLike)} k={k} style={boxStyle} />
      <div
        ref={rootRef}
        className={rootClass}
        onPointerDown={creation.onPointerDown}
        onPointerMove={creation.onPointerMove}
        onPointerUp={creation.onPointerUp}
        onPointerCancel={creation.onPointerCancel}
      >
        <div className="ov-rot" style={boxStyle}>
          {objs.map((o) => {
            const editing = o.id === editingId && o.kind === "text";
            return (
              <ObjectBox
                key={o.id}
                o={o}
                k={k}
                selected={selectedIds.includes(o.id)}
                single={single}
                editing={editing}
                draftEditing={editing && draft?.pageKey === P && draft.obj.id === o.id}
                flash={o.id === flashId}
                press={press}
                drags={drags}
                onTextDone={(done, text) => finishTextEdit(P, done, text)}
                onStyle={applyStyle}
              />
            );
          })}
        </div>
        {guides.x !== null && <div className="ov-guide v" style={{ left: guides.x * k }} />}
        {guides.y !== null && <div className="ov-guide h" style={{ top: guides.y * k }} />}
        {marquee && (
          <div
            className="ov-marquee"
            style={{
              left: marquee.x0 * k,
              top: marquee.y0 * k,
              width: (marquee.x1 - marquee.x0) * k,
              height: (marquee.y1 - marquee.y0) * k,
            }}
          />
        )}
        {cropDraft?.pageKey === P && <CropShade g={g} k={k} rect={cropDraft.rect} />}
        {ghost && (
          <div className="ov-ghost" style={{ left: ghost.left * k, top: ghost.top * k, width: ghost.w * k, height: ghost.h * k }} />
        )}
        {commentPopup && <CommentPopup key={commentId} {...commentPopup} />}
        {toolbarFor && (
          <ObjectTextToolbar
            o={toolbarFor as TextObject}
            g={g}
            k={k}
            rootRef={rootRef}
            session={() => latest.current.session}
            pageRef={pageRef}
            size={toolbarSize}
            onSize={setToolbarSize}
            onStyle={applyStyle}
          />
        )}
      </div>
    </>
  );
});
