// The creating tools' presses on the page: the click tools place their
// object at once (note, stamp, mark, signature, image); the text tool, the
// drag tools and the crop tool follow the pressed pointer with a preview and
// make their object, or the crop rectangle, on release.
import { useRef, useState } from "react";
import type { PointerEvent as ReactPointerEvent } from "react";

import { errorText } from "../../../core/host";
import { pageCharSpans } from "../../../core/renderer/pageGlyphs";
import { pageTextIndex } from "../../../core/renderer/pageText";
import { addObjectCommand } from "../../../model/editCommands";
import type { Point, Rect } from "../../../model/geometry";
import { makeId } from "../../../model/ids";
import type { Doc, PageRef } from "../../../model/model";
import type { OverlayObject } from "../../../model/records";
import { pageWordRects } from "../../../model/text/textFind";
import {
  clampToPage,
  cropRectBetween,
  dragObject,
  dragTools,
  imageObject,
  lineDragBox,
  lineDragMaxHeight,
  noteObject,
  stampObject,
  worthKeeping,
  type BoxTool,
} from "../../objects/creationTools";
import { stopEvent } from "../../objects/Pickers";
import { fitSmartMark, pageCanvasOf } from "../../objects/smartMarks";
import { newTextObject, placeTextBox } from "../../objects/textBoxEdit";
import { loadAuthorName } from "../../objects/toolStyle";
import { blurOpenTextEditor, type LayerContext } from "./layerContext";

// A press that travels less than this (CSS pixels) is a click of the text tool.
const textDragPx = 5;
// Ink points closer than this (CSS pixels) to the last one add nothing.
const inkStepPx = 1.5;

/** A rectangle on the shown page, in points. */
export interface DisplayRect {
  left: number;
  top: number;
  w: number;
  h: number;
}

/** The boxes of the words of a page's own text, from its glyphs' places; none for a blank page or unreadable text. */
async function pageWordRectsOf(doc: Doc, page: PageRef): Promise<Rect[]> {
  const source = page.kind === "src" ? doc.sources[page.srcId] : undefined;
  if (!source || page.kind !== "src") return [];
  try {
    const index = await pageTextIndex(source, page.srcIndex);
    const spans = await pageCharSpans(source, page.srcIndex).catch(() => null);
    return pageWordRects(index, spans);
  } catch {
    return [];
  }
}

type RootHandler = (e: ReactPointerEvent<HTMLDivElement>) => void;

export interface CreationTools {
  /** The dragged box of the text and crop tools. */
  ghost: DisplayRect | null;
  /** The object a drag tool is drawing. */
  drawing: OverlayObject | null;
  onPointerDown: RootHandler;
  onPointerMove: RootHandler;
  onPointerUp: RootHandler;
  onPointerCancel: () => void;
}

export function useCreationTools(ctx: LayerContext): CreationTools {
  const { P, pageRef, g, k, rootRef, latest, editor, creating, notify, run, displayPoint, toPage } = ctx;
  const { tool, setSelection, setEditingId, setDraft, setCommentId, setTool, setCropDraft } = editor;
  const [ghost, setGhost] = useState<DisplayRect | null>(null);
  const [creation, setCreation] = useState<OverlayObject | null>(null);
  // The drag of the pressed pointer, followed on the root, which holds the capture.
  const press = useRef<{ id: number; move(e: ReactPointerEvent): void; up(e: ReactPointerEvent): void } | null>(null);

  const startTextBox = (e: ReactPointerEvent<HTMLDivElement>, at: Point) => {
    const client = { x: e.clientX, y: e.clientY };
    let dragged = false;
    press.current = {
      id: e.pointerId,
      move: (ev) => {
        if (!dragged && Math.hypot(ev.clientX - client.x, ev.clientY - client.y) < textDragPx) return;
        dragged = true;
        const q = displayPoint(ev);
        setGhost({ left: Math.min(at.x, q.x), top: Math.min(at.y, q.y), w: Math.abs(q.x - at.x), h: Math.abs(q.y - at.y) });
      },
      up: (ev) => {
        setGhost(null);
        const base = newTextObject(makeId("ov"), latest.current.editor.style);
        const obj = placeTextBox(base, g, at, displayPoint(ev), dragged);
        setDraft({ pageKey: P, obj });
        setEditingId(obj.id);
        setSelection({ pageKey: P, ids: [obj.id] });
      },
    };
  };

  const startDrag = (e: ReactPointerEvent<HTMLDivElement>, kind: BoxTool | "ink", at: Point) => {
    const id = makeId("ov");
    const s = latest.current.editor.style;
    const points: Point[] = [toPage(at)];
    let preview: OverlayObject | null = null;
    press.current = {
      id: e.pointerId,
      move: (ev) => {
        const q = toPage(displayPoint(ev));
        if (kind === "ink") {
          const last = points.at(-1)!;
          if (Math.hypot(q.x - last.x, q.y - last.y) < inkStepPx / k) return;
          points.push(q);
          preview = dragObject(id, kind, s, points);
        } else {
          preview = dragObject(id, kind, s, [points[0]!, q]);
        }
        setCreation(preview);
      },
      up: () => {
        setCreation(null);
        const drawn = preview;
        if (!drawn) return;
        // A stroke along a line of text takes its words; their lookup ends after the release.
        if (drawn.kind !== "highlight" || drawn.height >= lineDragMaxHeight) keep(drawn);
        else
          void pageWordRectsOf(latest.current.session, pageRef).then((words) => {
            const taken = lineDragBox({ x: drawn.x, y: drawn.y }, { x: drawn.x + drawn.width, y: drawn.y + drawn.height }, words);
            keep(taken ? { ...drawn, ...taken } : drawn);
          });
      },
    };
    const keep = (made: OverlayObject) => {
      if (!worthKeeping(made)) return;
      try {
        run(addObjectCommand(latest.current.session, P, made));
      } catch (err) {
        notify(errorText(err), "error");
        if (kind === "shape") setTool("select");
        return;
      }
      if (kind === "shape") {
        setTool("select");
        setSelection({ pageKey: P, ids: [made.id] });
      }
    };
  };

  const startCrop = (e: ReactPointerEvent<HTMLDivElement>, at: Point) => {
    let end = at;
    press.current = {
      id: e.pointerId,
      move: (ev) => {
        end = clampToPage(g, displayPoint(ev));
        setGhost({ left: Math.min(at.x, end.x), top: Math.min(at.y, end.y), w: Math.abs(end.x - at.x), h: Math.abs(end.y - at.y) });
      },
      up: () => {
        setGhost(null);
        const rect = cropRectBetween(g, at, end);
        if (rect) setCropDraft({ pageKey: P, rect });
      },
    };
  };

  const addAndSelect = (o: OverlayObject, thenSelect: boolean) => {
    run(addObjectCommand(latest.current.session, P, o));
    if (thenSelect) setTool("select");
    setSelection({ pageKey: P, ids: [o.id] });
  };

  const placeMark = (at: Point) => {
    const id = makeId("ov");
    const s = latest.current.editor.style;
    const canvas = pageCanvasOf(rootRef.current);
    void fitSmartMark(latest.current.session, pageRef, s.mark, s.markSize, at.x, at.y, canvas).then((geo) => {
      const { strokeWidth, ...box } = geo;
      addAndSelect({ kind: "mark", id, ...box, strokeWidth, opacity: s.opacity, mark: s.mark, color: s.markColor }, false);
    });
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!creating || e.button !== 0) return;
    stopEvent(e);
    blurOpenTextEditor();
    const at = displayPoint(e);
    const s = latest.current.editor.style;
    switch (tool) {
      case "note": {
        const note = noteObject(makeId("ov"), g, at, s, loadAuthorName(), Date.now());
        addAndSelect(note, true);
        setCommentId(note.id);
        return;
      }
      case "stamp":
        addAndSelect(stampObject(makeId("ov"), g, at, s), true);
        return;
      case "mark":
        placeMark(at);
        return;
      case "sign": {
        // Still reading the saved signatures at the start: the press waits for them.
        void latest.current.signatures.whenLoaded().then((sig) => {
          if (!sig) {
            notify("Create a signature first (Signatures in the sidebar).", "error");
            return;
          }
          const asset = { bytes: sig.bytes, mime: "image/png" as const, w: sig.w, h: sig.h, assetId: `sig-${sig.id}` };
          addAndSelect(imageObject(makeId("ov"), "signature", g, at, asset), true);
        });
        return;
      }
      case "image": {
        const asset = latest.current.editor.pendingImage;
        if (asset) addAndSelect(imageObject(makeId("ov"), "image", g, at, asset), true);
        return;
      }
    }
    e.currentTarget.setPointerCapture?.(e.pointerId);
    if (tool === "text") startTextBox(e, at);
    else if (tool === "crop") startCrop(e, at);
    else if (dragTools.has(tool)) startDrag(e, tool as BoxTool | "ink", at);
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (press.current?.id === e.pointerId) press.current.move(e);
  };
  const onPointerUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p || p.id !== e.pointerId) return;
    press.current = null;
    p.up(e);
  };
  const onPointerCancel = () => {
    press.current = null;
    setGhost(null);
    setCreation(null);
  };

  return { ghost, drawing: creation, onPointerDown, onPointerMove, onPointerUp, onPointerCancel };
}
