// The topmost layer of a page in the editor: the page's objects drawn over
// the page, and every pointer gesture on them. Selecting by press, modifier
// press and marquee; moving with snapping; resizing by handles and line end
// points; turning by the rotation handle; the creating tools. A gesture only
// changes a preview local to this layer while it runs, and ends in at most
// one edit command, so each finished gesture is one undo step.

import { useEffect, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent, PointerEvent as ReactPointerEvent } from "react";

import { useOpenDocuments } from "../../core/docs/documents";
import { errorText } from "../../core/host";
import { useSignatures } from "../../core/signatures";
import { pageCharSpans } from "../../core/pageGlyphs";
import { pageTextIndex } from "../../core/pageText";
import { loadSnapSetting } from "../../core/viewPrefs";
import { addObjectCommand, deleteObjectsCommand, pageOverlays, updateObjectsCommand } from "../../model/editCommands";
import {
  displayBounds,
  displayToPage,
  pageBoxStyle,
  pageToDisplay,
  rotateVector,
  type Bounds,
  type PageGeometry,
  type Point,
  type Rect,
} from "../../model/geometry";
import { makeId } from "../../model/ids";
import { lineEndpoints, lineObject } from "../../model/lineObjects";
import type { Doc, PageRef } from "../../model/model";
import { pageGeometry } from "../../model/model";
import {
  boundsBetween,
  commentPopupPlace,
  handlesOf,
  keepsRatio,
  marqueeSelection,
  pointerAngle,
  resizeObject,
  rotationFor,
  snapAngle,
  snapMove,
  snapTargets,
  textToolbarPlace,
  unionBounds,
  type EndHandle,
  type ResizeHandle,
} from "../../model/objectGestures";
import { shiftObject } from "../../model/objectSelection";
import { pageWordRects } from "../../model/textFind";
import { isTypingTarget } from "../../actions/keys";
import { clearTextSelection } from "./textSelection";
import type { LineObject, OverlayObject, TextObject } from "../../model/records";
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
} from "../objects/creationTools";
import { shownObjects, useEditor } from "../objects/editorStore";
import { HighlightBlendLayer, isHighlightLike, ObjectView } from "../objects/ObjectView";
import { stopEvent } from "../objects/Pickers";
import { fitSmartMark, pageCanvasOf, sniffTextStyle } from "../objects/smartMarks";
import { TextBoxEditor } from "../objects/TextBoxEditor";
import { newTextObject, placeTextBox } from "../objects/textBoxEdit";
import { withFontMetrics } from "../objects/fontMetricsReady";
import { fitTextBoxHeight } from "../objects/textBoxes";
import { CommentPopup, type CommentPopupProps } from "../objects/CommentPopup";
import { TextToolbar } from "../objects/TextToolbar";
import { loadAuthorName } from "../objects/toolStyle";

export interface InteractionLayerProps {
  session: Doc;
  pageRef: PageRef;
  k: number;
}

// A press that travels less than this (CSS pixels) is a click of the text tool.
const textDragPx = 5;
// A press that travels less than this is a selection, not a move.
const moveStartPx = 3;
// Snapping pulls within this many CSS pixels.
const snapPx = 6;
// A marquee shows once it is this wide or high, and selects once it is this big.
const marqueeShowPx = 3;
const marqueeSelectPx = 4;
// Ink points closer than this (CSS pixels) to the last one add nothing.
const inkStepPx = 1.5;

// Presses on these never start a marquee: they belong to objects, controls and the page's own layers.
const noMarqueeTargets = ".ov-obj, .ov-handle, .ov-rotate, .text-toolbar, .pdf-link, .annotationLayer section, .te-root .te-run";

interface DisplayRect {
  left: number;
  top: number;
  w: number;
  h: number;
}

interface Guides {
  x: number | null;
  y: number | null;
}

const noGuides: Guides = { x: null, y: null };

/** Makes a text box being typed lose the focus, which ends its edit first. */
export function blurOpenTextEditor(): void {
  const open = document.activeElement;
  if (open instanceof HTMLElement && open.classList.contains("ov-edit")) open.blur();
}

/**
 * Follows one pointer on the window until it is released or cancelled;
 * `onEnd` gets false for a cancel. Returns the function that stops early.
 */
function followPointer(pointerId: number, onMove: (e: PointerEvent) => void, onEnd: (released: boolean) => void): () => void {
  const move = (e: PointerEvent) => {
    if (e.pointerId === pointerId) onMove(e);
  };
  const up = (e: PointerEvent) => {
    if (e.pointerId !== pointerId) return;
    stop();
    onEnd(true);
  };
  const cancel = (e: PointerEvent) => {
    if (e.pointerId !== pointerId) return;
    stop();
    onEnd(false);
  };
  function stop() {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", cancel);
  }
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
  window.addEventListener("pointercancel", cancel);
  return stop;
}


// Creating and editing objects measures text: the layer shows once the metrics are in.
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

export const InteractionLayer = withFontMetrics(function InteractionLayer({ session, pageRef, k }: InteractionLayerProps) {
  const editor = useEditor();
  const { exec, notify } = useOpenDocuments();
  const signatures = useSignatures();
  const { tool, selection, editingId, draft, commentId, flashId, cropDraft } = editor;
  const { setSelection, setEditingId, setDraft, setCommentId, setObjMenu, setTool, setCropDraft, applyStyle, finishTextEdit } =
    editor;
  const P = pageRef.key;
  const g = pageGeometry(session, pageRef);
  const rootRef = useRef<HTMLDivElement>(null);
  const [previews, setPreviews] = useState<ReadonlyMap<string, OverlayObject> | null>(null);
  const [creation, setCreation] = useState<OverlayObject | null>(null);
  const [ghost, setGhost] = useState<DisplayRect | null>(null);
  const [guides, setGuides] = useState<Guides>(noGuides);
  const [marquee, setMarquee] = useState<Bounds | null>(null);
  // The text toolbar as last drawn, for placing it inside the page.
  const [toolbarSize, setToolbarSize] = useState<{ width: number; height: number } | null>(null);

  // Handlers that run after a render read the newest state through this.
  const latest = useRef({ session, selection, tool, editingId, k, g, editor, signatures });
  latest.current = { session, selection, tool, editingId, k, g, editor, signatures };

  // A gesture still running when the layer goes stops with it.
  const gestureStop = useRef<(() => void) | null>(null);
  useEffect(() => () => gestureStop.current?.(), []);
  const follow = (pointerId: number, onMove: (e: PointerEvent) => void, onEnd: (released: boolean) => void) => {
    gestureStop.current?.();
    gestureStop.current = followPointer(pointerId, onMove, (released) => {
      gestureStop.current = null;
      onEnd(released);
    });
  };

  const ownObjects = pageOverlays(session, P);
  const objs = shownObjects(session, P, draft).map((o) => previews?.get(o.id) ?? o);
  if (creation) objs.push(creation);
  const selectedIds = selection?.pageKey === P ? selection.ids : [];
  const selected = new Set(selectedIds);
  const creating = tool !== "select" && tool !== "edittext";
  const rootClass = ["ov-root", creating ? "creating" : "", tool === "edittext" ? "passive" : "", `tool-${tool}`]
    .filter(Boolean)
    .join(" ");
  const boxStyle = pageBoxStyle(g, k);

  const displayPoint = (e: { clientX: number; clientY: number }): Point => {
    const r = rootRef.current!.getBoundingClientRect();
    return { x: (e.clientX - r.left) / k, y: (e.clientY - r.top) / k };
  };
  const toPage = (d: Point): Point => displayToPage(g, d.x, d.y);

  const run = (command: Parameters<typeof exec>[1]) => exec(latest.current.session.id, command);

  // ---- creating tools -------------------------------------------------------------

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

  const onRootPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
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

  const onRootPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (press.current?.id === e.pointerId) press.current.move(e);
  };
  const onRootPointerUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p || p.id !== e.pointerId) return;
    press.current = null;
    p.up(e);
  };
  const onRootPointerCancel = () => {
    press.current = null;
    setGhost(null);
    setCreation(null);
  };

  // ---- moving -----------------------------------------------------------------------

  const startMove = (e: ReactPointerEvent, moving: readonly OverlayObject[]) => {
    const movers = moving.filter((o) => !o.locked);
    if (movers.length === 0) return;
    const geo = g;
    const scale = k;
    const ids = new Set(moving.map((o) => o.id));
    // Taken once at the press: what the objects snap to and the setting Alt inverts.
    const targets = snapTargets(geo, ownObjects.filter((o) => !ids.has(o.id)));
    const group = unionBounds(movers.map((o) => displayBounds(geo, o)));
    const snapSetting = loadSnapSetting();
    const start = { x: e.clientX, y: e.clientY };
    let moved: OverlayObject[] | null = null;
    follow(
      e.pointerId,
      (ev) => {
        const cx = ev.clientX - start.x;
        const cy = ev.clientY - start.y;
        if (!moved && Math.hypot(cx, cy) < moveStartPx) return;
        let dx = cx / scale;
        let dy = cy / scale;
        let lines = noGuides;
        if (snapSetting !== ev.altKey) {
          const snapped = snapMove(group, dx, dy, targets, snapPx / scale);
          dx = snapped.dx;
          dy = snapped.dy;
          lines = { x: snapped.guideX, y: snapped.guideY };
        }
        const next = movers.map((o) => shiftObject(o, geo, dx, dy));
        moved = next;
        setPreviews(new Map(next.map((o) => [o.id, o])));
        setGuides(lines);
      },
      (released) => {
        setPreviews(null);
        setGuides(noGuides);
        if (!released || !moved) return;
        run(updateObjectsCommand(latest.current.session, P, moved, moved.length > 1 ? "Move objects" : "Move"));
      },
    );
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
      moving = objs.filter((x) => selected.has(x.id));
    } else {
      moving = [o];
      setSelection({ pageKey: P, ids: [o.id] });
    }
    if (o.kind === "note") setCommentId(o.id);
    else if (commentId && commentId !== o.id) setCommentId(null);
    startMove(e, moving);
  };

  // ---- resizing, end points and turning -----------------------------------------------

  const startResize = (e: ReactPointerEvent, o: OverlayObject, handle: ResizeHandle) => {
    if (e.button !== 0) return;
    stopEvent(e);
    const start = { x: e.clientX, y: e.clientY };
    const R = g.R;
    let result: OverlayObject | null = null;
    follow(
      e.pointerId,
      (ev) => {
        const dx = (ev.clientX - start.x) / k;
        const dy = (ev.clientY - start.y) / k;
        result =
          o.kind === "text"
            ? fitTextBoxHeight(resizeObject(o, handle, dx, dy, R, false))
            : resizeObject(o, handle, dx, dy, R, keepsRatio(o) || ev.shiftKey);
        setPreviews(new Map([[o.id, result]]));
      },
      (released) => {
        setPreviews(null);
        if (released && result) run(updateObjectsCommand(latest.current.session, P, [result], "Resize"));
      },
    );
  };

  const startEndpoint = (e: ReactPointerEvent, o: LineObject, end: EndHandle) => {
    if (e.button !== 0) return;
    stopEvent(e);
    const start = { x: e.clientX, y: e.clientY };
    const [a, b] = lineEndpoints(o);
    const R = g.R;
    let result: OverlayObject | null = null;
    follow(
      e.pointerId,
      (ev) => {
        const d = rotateVector((ev.clientX - start.x) / k, (ev.clientY - start.y) / k, -R);
        const p1 = end === "p1" ? { x: a.x + d.x, y: a.y + d.y } : a;
        const p2 = end === "p2" ? { x: b.x + d.x, y: b.y + d.y } : b;
        result = { ...o, ...lineObject(o.id, o.kind, p1, p2, o), opacity: o.opacity };
        setPreviews(new Map([[o.id, result]]));
      },
      (released) => {
        setPreviews(null);
        if (released && result) run(updateObjectsCommand(latest.current.session, P, [result], "Resize"));
      },
    );
  };

  const startRotate = (e: ReactPointerEvent, o: OverlayObject) => {
    if (e.button !== 0) return;
    stopEvent(e);
    const c = pageToDisplay(g, o.x + o.width / 2, o.y + o.height / 2);
    const r = rootRef.current!.getBoundingClientRect();
    const centre = { x: r.left + c.x * k, y: r.top + c.y * k };
    const R = g.R;
    let result: OverlayObject | null = null;
    follow(
      e.pointerId,
      (ev) => {
        const a = snapAngle(pointerAngle(centre.x, centre.y, ev.clientX, ev.clientY), ev.shiftKey);
        result = { ...o, rotation: rotationFor(a, R) };
        setPreviews(new Map([[o.id, result]]));
      },
      (released) => {
        setPreviews(null);
        if (released && result && result.rotation !== o.rotation) {
          run(updateObjectsCommand(latest.current.session, P, [result], "Rotate"));
        }
      },
    );
  };

  // ---- marquee ------------------------------------------------------------------------

  useEffect(() => {
    const box = rootRef.current?.closest(".page-box");
    if (!box) return;
    const onDown = (e: Event) => {
      const ev = e as PointerEvent;
      const now = latest.current;
      if (now.tool !== "select" || ev.button !== 0 || now.editingId) return;
      const target = ev.target instanceof Element ? ev.target : null;
      if (target?.closest(noMarqueeTargets)) return;
      // Over the page's text a drag selects text; Shift makes it a marquee anyway.
      const textLayer = target?.closest(".textLayer");
      if (textLayer?.querySelector("span") && !ev.shiftKey) return;
      const root = rootRef.current;
      if (!root) return;
      ev.preventDefault();
      const r = root.getBoundingClientRect();
      const scale = now.k;
      const a = { x: (ev.clientX - r.left) / scale, y: (ev.clientY - r.top) / scale };
      let rect = boundsBetween(a.x, a.y, a.x, a.y);
      const keep = ev.shiftKey;
      follow(
        ev.pointerId,
        (mv) => {
          rect = boundsBetween(a.x, a.y, (mv.clientX - r.left) / scale, (mv.clientY - r.top) / scale);
          const shown = (rect.x1 - rect.x0) * scale > marqueeShowPx || (rect.y1 - rect.y0) * scale > marqueeShowPx;
          setMarquee(shown ? rect : null);
        },
        (released) => {
          setMarquee(null);
          if (!released) return;
          if ((rect.x1 - rect.x0) * scale < marqueeSelectPx && (rect.y1 - rect.y0) * scale < marqueeSelectPx) return;
          const { session: doc, selection: sel, editor: ed } = latest.current;
          const page = doc.pages.find((p) => p.key === P);
          if (!page) return;
          const kept = keep && sel?.pageKey === P ? sel.ids : [];
          const ids = marqueeSelection(pageGeometry(doc, page), pageOverlays(doc, P), rect, kept);
          ed.setSelection(ids.length ? { pageKey: P, ids } : null);
        },
      );
    };
    box.addEventListener("pointerdown", onDown);
    return () => box.removeEventListener("pointerdown", onDown);
    // The listener reads the current store through `latest`; only the page matters.
  }, [P]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- menus and double-clicks --------------------------------------------------------

  const onObjectContextMenu = (e: ReactMouseEvent, o: OverlayObject) => {
    if (o.id === editingId || creating) return;
    e.preventDefault();
    e.stopPropagation();
    if (!selected.has(o.id)) setSelection({ pageKey: P, ids: [o.id] });
    setObjMenu({ x: e.clientX, y: e.clientY });
  };

  const onObjectDoubleClick = (o: OverlayObject) => {
    if (o.kind === "markup" || o.kind === "note") {
      setSelection({ pageKey: P, ids: [o.id] });
      setCommentId(o.id);
    } else if (o.kind === "text" && !o.locked) {
      setSelection({ pageKey: P, ids: [o.id] });
      setEditingId(o.id);
    }
  };

  // ---- the text toolbar and the comment popup ---------------------------------------

  const gestureShown = previews !== null || creation !== null;
  const one = selectedIds.length === 1 ? objs.find((o) => o.id === selectedIds[0]) : undefined;
  const toolbarFor = !gestureShown && one?.kind === "text" ? one : null;
  const toolbar = toolbarFor && textToolbarPlace(displayBounds(g, toolbarFor), k, g.Dw, toolbarSize ?? undefined);
  const onMatch = async (): Promise<boolean> => {
    if (!toolbarFor) return false;
    const canvas = pageCanvasOf(rootRef.current);
    const found = await sniffTextStyle(
      latest.current.session,
      pageRef,
      toolbarFor.x + toolbarFor.width / 2,
      toolbarFor.y + toolbarFor.height / 2,
      canvas,
    );
    if (!found) return false;
    applyStyle(found.style);
    return true;
  };

  const commented = previews === null && commentId && selected.has(commentId) ? ownObjects.find((o) => o.id === commentId) : undefined;
  // The comment popup stands beside its note or markup, in this page's layer.
  const commentPopup: CommentPopupProps | null =
    commented && (commented.kind === "note" || commented.kind === "markup")
      ? {
          comment: commented.comment,
          ...commentPopupPlace(displayBounds(g, commented), k, g.Dw),
          title: commented.kind === "markup" ? (commented.text ?? "").slice(0, 140) : "",
          onChange: (comment) => {
            const doc = latest.current.session;
            const now = pageOverlays(doc, P).find((o) => o.id === commented.id);
            if (now?.kind !== "note" && now?.kind !== "markup") return;
            run(updateObjectsCommand(doc, P, [{ ...now, comment }], "Edit comment", `comment:${now.id}`));
          },
          onDelete: () => {
            setCommentId(null);
            const doc = latest.current.session;
            const now = pageOverlays(doc, P).find((o) => o.id === commented.id);
            if (now?.kind === "markup") {
              const { comment: _dropped, ...rest } = now;
              run(updateObjectsCommand(doc, P, [rest], "Delete comment"));
            } else if (now?.kind === "note") {
              run(deleteObjectsCommand(doc, P, new Set([now.id])));
              setSelection(null);
            }
          },
          onClose: () => setCommentId(null),
        }
      : null;

  // ---- drawing --------------------------------------------------------------------------

  const single = selectedIds.length === 1;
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
        onPointerCancel={onRootPointerCancel}
      >
        <div className="ov-rot" style={boxStyle}>
          {objs.map((o) => {
            const editing = o.id === editingId && o.kind === "text";
            const isSel = selected.has(o.id);
            const cls = [
              "ov-obj",
              `kind-${o.kind}`,
              isSel ? "sel" : "",
              editing ? "editing" : "",
              o.locked ? "locked" : "",
              o.id === flashId ? "ov-flash" : "",
            ]
              .filter(Boolean)
              .join(" ");
            const isLine = o.kind === "line" || o.kind === "arrow";
            const isDraftEditing = editing && draft?.pageKey === P && draft.obj.id === o.id;
            const boxHandles =
              isSel && !o.locked && single && !isLine && o.kind !== "markup" && o.kind !== "note" && !isDraftEditing;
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
                onContextMenu={(e) => onObjectContextMenu(e, o)}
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
                {isSel && !o.locked && isLine && (
                  <>
                    <div
                      className="ov-handle h-p1"
                      style={{ left: `${(o as LineObject).x1 * 100}%`, top: `${(o as LineObject).y1 * 100}%` }}
                      onPointerDown={(e) => startEndpoint(e, o as LineObject, "p1")}
                    />
                    <div
                      className="ov-handle h-p2"
                      style={{ left: `${(o as LineObject).x2 * 100}%`, top: `${(o as LineObject).y2 * 100}%` }}
                      onPointerDown={(e) => startEndpoint(e, o as LineObject, "p2")}
                    />
                  </>
                )}
                {boxHandles &&
                  handlesOf(o).map((h) => (
                    <div key={h} className={`ov-handle h-${h}`} onPointerDown={(e) => startResize(e, o, h)} />
                  ))}
                {boxHandles && !editing && (
                  <div className="ov-rotate" title="Rotate (Shift snaps to 15°)" onPointerDown={(e) => startRotate(e, o)} />
                )}
              </div>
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
        {toolbarFor && toolbar && (
          <TextToolbar
            o={toolbarFor as TextObject}
            left={toolbar.left}
            top={toolbar.top}
            below={toolbar.below}
            maxWidth={g.Dw * k}
            onSize={setToolbarSize}
            onStyle={applyStyle}
            onMatch={onMatch}
          />
        )}
      </div>
    </>
  );
});

/** The shaded page around a crop rectangle (page points), with its frame. */
export function CropShade({ g, k, rect }: { g: PageGeometry; k: number; rect: { x: number; y: number; width: number; height: number } }) {
  const r = displayBounds(g, { ...rect, rotation: 0 });
  const x0 = Math.max(0, r.x0) * k;
  const y0 = Math.max(0, r.y0) * k;
  const x1 = Math.min(g.Dw, r.x1) * k;
  const y1 = Math.min(g.Dh, r.y1) * k;
  const W = g.Dw * k;
  const H = g.Dh * k;
  const shades = [
    [0, 0, W, y0],
    [0, y1, W, Math.max(0, H - y1)],
    [0, y0, x0, y1 - y0],
    [x1, y0, Math.max(0, W - x1), y1 - y0],
  ];
  return (
    <>
      {shades.map(([left, top, width, height], i) => (
        <div key={i} className="crop-shade" style={{ left, top, width, height }} />
      ))}
      <div className="crop-frame" style={{ left: x0, top: y0, width: x1 - x0, height: y1 - y0 }} />
    </>
  );
}
