// The editor workspace of the active document: the toolbar and tool row,
// the rail, the viewer with its page layers, the find and crop bars, and the
// action context the controls, keys and menus run through. Its view state,
// navigation, find wiring, menus and dialogs are hooks and components of
// their own beside it.

import { useCallback, useEffect, useMemo, useRef } from "react";

import { keysReady, useActionTable } from "../../actions/actionTable";
import { useBusy } from "../../core/docs/busy";
import { useOpenDocuments } from "../../core/docs/documents";
import { clampZoom } from "../viewer/viewerLayout";
import { pxPerPt } from "../../model/geometry";
import type { Doc, PageRef } from "../../model/model";
import { hasDecorations } from "../../model/layout";
import { pagesWithRedactions } from "../../model/redactMarks";
import { CropBar } from "./CropBar";
import { DecorationsLayer } from "../layers/DecorationsLayer";
import { editorActions, type EditorActionContext } from "../actions/editorActions";
import { EditorProvider, useEditor } from "../objects/editorStore";
import { EditorToolbar } from "./EditorToolbar";
import { FindBar } from "./FindBar";
import { InteractionLayer } from "../layers/InteractionLayer";
import { SidePanel } from "../panels/PropertiesPanel";
import { SelectionToolbar } from "./SelectionToolbar";
import { makeObjectActions } from "../actions/objectActions";
import { makePageActions, pageActionIo, pageTargets } from "../actions/pageActions";
import { ToolRow } from "./ToolRow";
import { Viewer, type ViewerHandle } from "../viewer/Viewer";
import { makeSelectionActions } from "./selectionActions";
import { pickImage } from "./toolPrompts";
import { viewerPointerHandlers } from "./viewerPointer";
import { useWorkspaceDialogs, WorkspaceDialogs } from "./WorkspaceDialogs";
import { useWorkspaceFind } from "./workspaceFind";
import { useWorkspaceNav } from "./workspaceNav";
import { WorkspaceRail } from "./WorkspaceRail";
import { useWorkspaceView } from "./workspaceView";

/** The provider and the workspace of one document; keyed by its id, so a switch starts both afresh. */
export function EditorRoot({ session }: { session: Doc }) {
  return (
    <EditorProvider session={session}>
      <EditorWorkspace session={session} />
    </EditorProvider>
  );
}

export function EditorWorkspace({ session: doc }: { session: Doc }) {
  const { docs, exec, save, notify, undo, redo, openPaths, confirmWrite } = useOpenDocuments();
  const { busy, setBusy } = useBusy();
  const editor = useEditor();
  const viewState = useWorkspaceView(doc);
  const { view, zoom, setZoom, layout, night, snap, current, setCurrent, scale, setScale, thumbs, setThumbs } = viewState;
  const dialogs = useWorkspaceDialogs(editor.tool);
  const viewer = useRef<ViewerHandle>(null);
  const pageBox = useRef<HTMLInputElement>(null);

  // Async operations and the key handler read the newest state through this.
  const now = useRef({ doc, docs, thumbs, current, editor });
  now.current = { doc, docs, thumbs, current, editor };

  const navigation = useWorkspaceNav({ doc, now, viewer, setCurrent, notify, showUrl: dialogs.setPendingUrl, editor });
  const { nav, go, jumpToPage, openDestination, onLink } = navigation;
  const { findState, find, redactAll } = useWorkspaceFind({
    doc,
    current,
    now,
    viewer,
    exec,
    notify,
    recordLocation: navigation.recordLocation,
  });

  // The decorations dialog's edits show on every page while it is open.
  const deco = editor.decoPreview ?? (hasDecorations(doc.decorations) ? doc.decorations! : null);
  // Layer functions change only with what they draw, so scrolling doesn't rebuild every page box.
  const decorations = useMemo(
    () =>
      deco
        ? (page: PageRef, i: number) => <DecorationsLayer session={doc} pageRef={page} index={i} deco={deco} />
        : null,
    [doc, deco],
  );
  const interaction = useCallback(
    (page: PageRef, _i: number, k: number) => <InteractionLayer session={doc} pageRef={page} k={k} />,
    [doc],
  );

  // ---- page and object actions ------------------------------------------------
  const targets = pageTargets(doc, thumbs, current);
  const pages = makePageActions({
    doc: () => now.current.doc,
    docs: () => now.current.docs,
    thumbs: () => now.current.thumbs,
    current: () => now.current.current,
    exec,
    notify,
    setBusy,
    openPaths,
    confirmWrite,
    cropDraft: () => now.current.editor.cropDraft,
    clearCropDraft: () => now.current.editor.setCropDraft(null),
    io: pageActionIo,
  });
  const objects = makeObjectActions({
    doc: () => now.current.doc,
    selection: () => now.current.editor.selection,
    setSelection: editor.setSelection,
    textEditSel: () => now.current.editor.textEditSel,
    setTextEditSel: editor.setTextEditSel,
    currentPageKey: () => now.current.doc.pages[now.current.current]?.key,
    exec: (command) => exec(now.current.doc.id, command),
  });

  const context: EditorActionContext = {
    busy,
    pageCount: doc.pages.length,
    save: (asNew) => (asNew ? dialogs.setSaveAsOpen(true) : void save(doc.id, false)),
    zoom,
    zoomBy: (factor) => setZoom({ mode: "custom", value: clampZoom(Math.round(scale * factor * 100) / 100) }),
    setZoomMode: (mode) => setZoom({ mode, value: scale }),
    actualSize: () => setZoom({ mode: "custom", value: 1 }),
    layout,
    setLayout: viewState.setLayout,
    night,
    toggleNight: viewState.toggleNight,
    snap,
    toggleSnap: viewState.toggleSnap,
    jumpToPage,
    focusPageBox: (select) => {
      const box = pageBox.current;
      if (!box) return;
      box.focus();
      if (select) box.select();
    },
    canBack: nav.back.length > 0,
    canForward: nav.forward.length > 0,
    goBack: () => go("back"),
    goForward: () => go("forward"),
    pickImage: () => void pickImage(editor, notify),
    canUndo: doc.history.undo.length > 0,
    canRedo: doc.history.redo.length > 0,
    undo: () => undo(doc.id),
    redo: () => redo(doc.id),
    editor,
    find,
    pageTargetCount: targets.size,
    pageTargetKeys: targets,
    // Read from every page, so only as the menu that shows them opens: the
    // workspace renders at each page scrolled past, and a long document has
    // 100,000 pages to look through.
    get targetsHaveCrop() {
      return doc.pages.some((p) => targets.has(p.key) && p.crop);
    },
    thumbCount: thumbs.size,
    selectAllPages: () => setThumbs(new Set(doc.pages.map((p) => p.key))),
    clearThumbs: () => setThumbs(new Set()),
    otherDocs: docs.filter((d) => d.id !== doc.id).map((d) => ({ id: d.id, title: d.title })),
    get redactionPages() {
      return pagesWithRedactions(doc).length;
    },
    openDialog: dialogs.setDocDialog,
    pages,
    objects,
    deletePages: pages.del,
    print: () => dialogs.setPrinting(true),
    present: () => dialogs.setPresenting(true),
    ...makeSelectionActions({ doc, now, editor, exec, notify }),
  };
  useActionTable(editorActions, context);
  // Keys pressed while this document opened run once its actions are mounted.
  useEffect(() => keysReady(), []);

  const pointer = viewerPointerHandlers(editor, (x, y, pageKey) => dialogs.setMenu({ kind: "paste", x, y, pageKey }));
  return (
    <div className="doc-workspace">
      <EditorToolbar
        context={context}
        current={current}
        scale={scale}
        pageBox={pageBox}
        openMenu={(kind, x, y) => dialogs.setMenu({ kind, x, y })}
      />
      <ToolRow context={context} />
      <div className="doc-body" onPointerDown={pointer.onPointerDown} onContextMenu={pointer.onContextMenu}>
        <WorkspaceRail
          doc={doc}
          current={current}
          thumbs={thumbs}
          setThumbs={setThumbs}
          jumpToPage={jumpToPage}
          pages={pages}
          openDestination={openDestination}
          onUrl={dialogs.setPendingUrl}
          onMenu={(x, y) => dialogs.setMenu({ kind: "page", x, y })}
        />
        <div className="viewer-wrap">
          {findState.open && <FindBar find={findState} onRedactAll={redactAll} />}
          {editor.tool === "crop" && (
            <CropBar
              draft={editor.cropDraft}
              thumbCount={thumbs.size}
              anyCrop={doc.pages.some((p) => p.crop)}
              pages={pages}
              clearDraft={() => editor.setCropDraft(null)}
            />
          )}
          <Viewer
            ref={viewer}
            hits={findState.hits}
            session={doc}
            zoom={zoom}
            layoutMode={layout}
            night={night}
            {...(view.page !== undefined ? { initialPage: view.page } : {})}
            onZoom={setZoom}
            onPageChange={setCurrent}
            onScaleChange={(z) => {
              setScale(z);
              editor.scaleRef.current = z * pxPerPt;
            }}
            {...(decorations ? { decorations } : {})}
            interaction={interaction}
            onLink={onLink}
          />
          <SelectionToolbar context={context} />
        </div>
        <SidePanel onJump={navigation.jumpToComment} />
      </div>
      <WorkspaceDialogs
        dialogs={dialogs}
        doc={doc}
        current={current}
        context={context}
        editor={editor}
        exec={(command) => exec(doc.id, command)}
        save={(options) => void save(doc.id, true, options)}
        notify={notify}
      />
    </div>
  );
}
