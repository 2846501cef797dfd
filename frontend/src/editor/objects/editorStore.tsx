// The editor's state for one open document: the tool, the tool defaults,
// the object selection and what is being typed or placed. Every change to
// the document itself goes through the documents store as an edit command.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { MutableRefObject, ReactNode } from "react";

import { useDocs } from "../../core/docsStore";
import type { Doc, ImageAsset } from "../../model/model";
import type { Decorations, OverlayObject, TextObject } from "../../model/records";
import { selectedObjectsOf, type ObjectSelection } from "../../model/objectSelection";
import { updateObjectsCommand, pageOverlays } from "../../model/editCommands";
import { textEditEnd } from "./textBoxEdit";
import { applyStyleToObject } from "./objectKinds";
import { loadToolStyle, saveToolStyle, type StylePatch, type ToolId, type ToolStyle } from "./toolStyle";

export interface EditorDraft {
  pageKey: string;
  obj: OverlayObject;
}

export interface PendingImage extends ImageAsset {
  assetId: string;
}

export interface CropDraft {
  pageKey: string;
  rect: { x: number; y: number; width: number; height: number };
}

export interface EditorStore {
  session: Doc;
  tool: ToolId;
  setTool(tool: ToolId): void;
  style: ToolStyle;
  applyStyle(patch: StylePatch): void;
  setDefaults(patch: StylePatch): void;
  selection: ObjectSelection | null;
  setSelection(selection: ObjectSelection | null): void;
  selectedObjects: OverlayObject[];
  editingId: string | null;
  setEditingId(id: string | null): void;
  draft: EditorDraft | null;
  setDraft(draft: EditorDraft | null): void;
  pendingImage: PendingImage | null;
  setPendingImage(image: PendingImage | null): void;
  textEditSel: { pageKey: string; id: string } | null;
  setTextEditSel(sel: { pageKey: string; id: string } | null): void;
  scaleRef: MutableRefObject<number>;
  objMenu: { x: number; y: number } | null;
  setObjMenu(menu: { x: number; y: number } | null): void;
  commentId: string | null;
  setCommentId(id: string | null): void;
  /** The object briefly highlighted where a jump landed on it. */
  flashId: string | null;
  /** Highlights the object for `objectFlashMs`; a newer flash takes over at once. */
  flashObject(id: string): void;
  cropDraft: CropDraft | null;
  setCropDraft(draft: CropDraft | null): void;
  decoPreview: Decorations | null;
  setDecoPreview(decorations: Decorations | null): void;
  /** The end of a text box's edit on a page: adds, updates, deletes or drops it. */
  finishTextEdit(pageKey: string, edited: TextObject, text: string): void;
  /**
   * The open text editor registers how to end its edit now; the store ends it
   * before the document is switched, closed or saved, when no blur comes.
   */
  holdOpenEdit(finish: () => void): () => void;
}

/** How long a jump's highlight stays on its object. */
export const objectFlashMs = 1000;

const EditorContext = createContext<EditorStore | null>(null);

export function useEditor(): EditorStore {
  const store = useContext(EditorContext);
  if (!store) throw new Error("useEditor outside EditorProvider");
  return store;
}

/** The editor store when there is one (the read-only page pictures have none). */
export function useOptionalEditor(): EditorStore | null {
  return useContext(EditorContext);
}

export function EditorProvider({ session, children }: { session: Doc; children: ReactNode }) {
  const { exec, holdPendingEdits } = useDocs();
  const [tool, setToolState] = useState<ToolId>("select");
  const [style, setStyle] = useState<ToolStyle>(loadToolStyle);
  const [selection, setSelection] = useState<ObjectSelection | null>(null);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [draft, setDraftState] = useState<EditorDraft | null>(null);
  const [pendingImage, setPendingImage] = useState<PendingImage | null>(null);
  const [textEditSel, setTextEditSel] = useState<{ pageKey: string; id: string } | null>(null);
  const [objMenu, setObjMenu] = useState<{ x: number; y: number } | null>(null);
  const [commentId, setCommentId] = useState<string | null>(null);
  const [flashId, setFlashId] = useState<string | null>(null);
  const [cropDraft, setCropDraft] = useState<CropDraft | null>(null);
  const [decoPreview, setDecoPreview] = useState<Decorations | null>(null);
  const scaleRef = useRef(1);

  // Operations run from event handlers and from the documents store; they
  // read the newest state through these, never a stale render's.
  const now = useRef({ session, selection, draft, style });
  now.current = { session, selection, draft, style };
  const setDraft = useCallback((next: EditorDraft | null) => {
    now.current = { ...now.current, draft: next };
    setDraftState(next);
  }, []);

  const setTool = useCallback((next: ToolId) => {
    setToolState(next);
    if (next !== "select") setSelection(null);
    if (next !== "edittext") setTextEditSel(null);
    if (next !== "image") setPendingImage(null);
    if (next !== "crop") setCropDraft(null);
  }, []);

  const setDefaults = useCallback((patch: StylePatch) => {
    const merged = { ...now.current.style, ...patch };
    now.current = { ...now.current, style: merged };
    saveToolStyle(merged);
    setStyle(merged);
  }, []);

  const applyStyle = useCallback(
    (patch: StylePatch) => {
      setDefaults(patch);
      const { session: doc, selection: sel, draft: d } = now.current;
      if (d) setDraft({ ...d, obj: applyStyleToObject(d.obj, patch) });
      if (!sel) return;
      const objs = selectedObjectsOf(doc, sel);
      if (objs.length === 0) return;
      const fields = Object.keys(patch).filter((k) => patch[k as keyof StylePatch] !== undefined);
      const mergeKey = `style:${fields.join(",")}:${sel.ids.join(",")}`;
      exec(doc.id, updateObjectsCommand(doc, sel.pageKey, objs.map((o) => applyStyleToObject(o, patch)), "Change style", mergeKey));
    },
    [exec, setDefaults, setDraft],
  );

  const finishTextEdit = useCallback(
    (pageKey: string, edited: TextObject, text: string) => {
      setEditingId(null);
      const { session: doc, draft: d } = now.current;
      const draftObj = d && d.pageKey === pageKey && d.obj.kind === "text" && d.obj.id === edited.id ? d.obj : null;
      if (draftObj) setDraft(null);
      const end = textEditEnd(doc, pageKey, draftObj, edited, text);
      if (end.command) exec(doc.id, end.command);
      if (end.clearSelection) setSelection(null);
    },
    [exec, setDraft],
  );

  // One timer: a newer flash ends the older one instead of being cut short by it.
  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const flashObject = useCallback((id: string) => {
    clearTimeout(flashTimer.current);
    setFlashId(id);
    flashTimer.current = setTimeout(() => setFlashId(null), objectFlashMs);
  }, []);
  useEffect(() => () => clearTimeout(flashTimer.current), []);

  const openEdit = useRef<(() => void) | null>(null);
  const holdOpenEdit = useCallback((finish: () => void) => {
    openEdit.current = finish;
    return () => {
      if (openEdit.current === finish) openEdit.current = null;
    };
  }, []);
  useEffect(() => holdPendingEdits(session.id, () => openEdit.current?.()), [holdPendingEdits, session.id]);

  const selectedObjects = useMemo(() => {
    const objs = selectedObjectsOf(session, selection);
    if (draft && selection && draft.pageKey === selection.pageKey && selection.ids.includes(draft.obj.id)) {
      return [...objs, draft.obj];
    }
    return objs;
  }, [session, selection, draft]);

  const store = useMemo<EditorStore>(
    () => ({
      session,
      tool,
      setTool,
      style,
      applyStyle,
      setDefaults,
      selection,
      setSelection,
      selectedObjects,
      editingId,
      setEditingId,
      draft,
      setDraft,
      pendingImage,
      setPendingImage,
      textEditSel,
      setTextEditSel,
      scaleRef,
      objMenu,
      setObjMenu,
      commentId,
      setCommentId,
      flashId,
      flashObject,
      cropDraft,
      setCropDraft,
      decoPreview,
      setDecoPreview,
      finishTextEdit,
      holdOpenEdit,
    }),
    [
      session, tool, setTool, style, applyStyle, setDefaults, selection, selectedObjects, editingId, draft, setDraft,
      pendingImage, textEditSel, objMenu, commentId, flashId, flashObject, cropDraft, decoPreview, finishTextEdit,
      holdOpenEdit,
    ],
  );

  return <EditorContext.Provider value={store}>{children}</EditorContext.Provider>;
}

/** The objects a page shows: its own, then the draft when it belongs there. */
export function shownObjects(doc: Doc, pageKey: string, draft: EditorDraft | null): OverlayObject[] {
  const own = pageOverlays(doc, pageKey);
  return draft && draft.pageKey === pageKey ? [...own, draft.obj] : own;
}
