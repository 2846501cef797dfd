// The editor workspace of the active document: its view state (zoom, layout,
// night reading, snapping, current page, thumbnail selection), the rail, the
// viewer with its page layers, the find and crop bars, the menus and dialogs,
// and the operations the controls run: page and object actions, back and
// forward through the places jumped from, links and "Save as".

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent, PointerEvent as ReactPointerEvent } from "react";

import { keysReady, useActionTable } from "../../actions/actionTable";
import { useBusy } from "../../core/docs/busy";
import { useOpenDocuments } from "../../core/docs/documents";
import { errorText, openUrl, readFileBytes } from "../../core/host";
import { toImageAsset } from "../../core/imagesLater";
import {
  fileViewPage,
  getDocView,
  loadDefaultView,
  loadFileView,
  loadNightMode,
  loadSnapSetting,
  saveFileView,
  saveNightMode,
  saveSnapSetting,
  setDocView,
} from "../../core/viewPrefs";
import type { ZoomSetting } from "../../core/viewPrefs";
import { pxPerPt, unionRect } from "../../model/geometry";
import { makeId } from "../../model/ids";
import type { Doc, PageRef } from "../../model/model";
import { hasDecorations } from "../../model/layout";
import { hasClipboard } from "../../model/objectSelection";
import { pagesWithRedactions, redactAllNotice, redactMatchesCommand } from "../../model/redaction";
import type { CommentEntry } from "../../model/comments";
import type { FindMatch } from "../../model/textFind";
import { pickFile } from "../../tools/dialogs";
import { ContextMenu, type ContextMenuItem } from "../../ui";
import { CropBar } from "./CropBar";
import { resolveDestination, type LinkTarget } from "../layers/destinations";
import { DecorationsLayer } from "../layers/DecorationsLayer";
import { DocumentDialogs } from "../dialogs/DocumentDialogs";
import { editorActions, type DocDialog, type EditorActionContext } from "../actions/editorActions";
import { documentMenuItems, pageMenuItems, viewMenuItems } from "../actions/editorMenus";
import { EditorProvider, useEditor } from "../objects/editorStore";
import { EditorToolbar } from "./EditorToolbar";
import { FindBar } from "./FindBar";
import { InteractionLayer } from "../layers/InteractionLayer";
import { OutlinePanel } from "../panels/OutlinePanel";
import { PanelTabs } from "../panels/PanelTabs";
import { PresentationView } from "../viewer/PresentationView";
import { PrintDialog } from "../dialogs/PrintDialog";
import { SidePanel } from "../panels/PropertiesPanel";
import { SelectionToolbar } from "./SelectionToolbar";
import { selectionMarkupCommand } from "../layers/selectionMarkups";
import { emptyNav, recordNav, stepNav, type NavLists, type NavLocation } from "./navHistory";
import { makeObjectActions } from "../actions/objectActions";
import { objectMenuItems } from "../actions/objectMenu";
import { OpenLinkDialog } from "../dialogs/OpenLinkDialog";
import { makePageActions, pageActionIo, pageTargets } from "../actions/pageActions";
import { noSaveAsOptions, SaveAsDialog, type SaveAsOptions } from "../dialogs/SaveAsDialog";
import { TextEditNotice, textEditNoticeSeen } from "../dialogs/TextEditNotice";
import { clearTextSelection, currentTextSelection, hasTextSelection } from "../layers/textSelection";
import { ThumbnailRail } from "../viewer/ThumbnailRail";
import { ToolRow } from "./ToolRow";
import { useFind } from "../layers/useFind";
import { useStartupShown } from "../panels/useStartupShown";
import { Viewer, type ViewerHandle } from "../viewer/Viewer";
import { clampZoom, type LayoutMode } from "../viewer/viewerLayout";

/** The provider and the workspace of one document; keyed by its id, so a switch starts both afresh. */
export function EditorRoot({ session }: { session: Doc }) {
  return (
    <EditorProvider session={session}>
      <EditorWorkspace session={session} />
    </EditorProvider>
  );
}

interface StartView {
  zoom: ZoomSetting;
  layout: LayoutMode;
  page?: number;
}

/** This run's view of the document, else the one remembered for its file, else the default. */
export function startView(doc: Doc): StartView {
  const memo = getDocView(doc.id);
  if (memo) return { zoom: memo.zoom, layout: memo.layout };
  const remembered = doc.path ? loadFileView(doc.path) : null;
  if (remembered) return { zoom: remembered.zoom, layout: remembered.layout, page: fileViewPage(remembered, doc.pages.length) };
  const d = loadDefaultView();
  return { zoom: d.zoom, layout: d.layout };
}

// A file's remembered view is written once the view has been still this long.
const fileViewDelayMs = 400;

type OpenMenu =
  | { kind: "view" | "document"; x: number; y: number }
  | { kind: "page"; x: number; y: number }
  | { kind: "paste"; x: number; y: number; pageKey: string };

export function EditorWorkspace({ session: doc }: { session: Doc }) {
  const { docs, exec, save, notify, undo, redo, openPaths, confirmWrite } = useOpenDocuments();
  const { busy, setBusy } = useBusy();
  const editor = useEditor();
  const [view] = useState(() => startView(doc));
  const [zoom, setZoom] = useState<ZoomSetting>(view.zoom);
  const [layout, setLayout] = useState<LayoutMode>(view.layout);
  const [night, setNight] = useState(loadNightMode);
  const [snap, setSnap] = useState(loadSnapSetting);
  const [current, setCurrent] = useState(view.page ?? 0);
  const [scale, setScale] = useState(zoom.value);
  const [thumbs, setThumbs] = useState<Set<string>>(() => new Set());
  const [nav, setNavState] = useState<NavLists>(emptyNav);
  const [pendingUrl, setPendingUrl] = useState<string | null>(null);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [saveAsOpen, setSaveAsOpen] = useState(false);
  const [saveAs, setSaveAs] = useState<SaveAsOptions>(noSaveAsOptions);
  const [docDialog, setDocDialog] = useState<DocDialog | null>(null);
  const [railTab, setRailTab] = useState<"pages" | "outline">("pages");
  const [printing, setPrinting] = useState(false);
  const [presenting, setPresenting] = useState(false);
  const startupShown = useStartupShown();
  const viewer = useRef<ViewerHandle>(null);
  const pageBox = useRef<HTMLInputElement>(null);

  // Async operations and the key handler read the newest state through this.
  const now = useRef({ doc, docs, thumbs, current, nav, editor });
  now.current = { doc, docs, thumbs, current, nav, editor };
  const setNav = (lists: NavLists) => {
    now.current = { ...now.current, nav: lists };
    setNavState(lists);
  };

  // ---- view persistence ------------------------------------------------------
  useEffect(() => setDocView(doc.id, { zoom, layout }), [doc.id, zoom, layout]);
  useEffect(() => {
    const path = doc.path;
    if (!path) return;
    const timer = setTimeout(() => saveFileView(path, { page: current, zoom, layout }), fileViewDelayMs);
    return () => clearTimeout(timer);
  }, [doc.path, current, zoom, layout]);

  // Pages gone from the document leave the thumbnail selection; the current page stays in range.
  useEffect(() => {
    const keys = new Set(doc.pages.map((p) => p.key));
    setThumbs((sel) => ([...sel].every((k) => keys.has(k)) ? sel : new Set([...sel].filter((k) => keys.has(k)))));
    setCurrent((c) => Math.max(0, Math.min(c, doc.pages.length - 1)));
  }, [doc.pages]);

  // ---- navigation ------------------------------------------------------------
  const location = (): NavLocation | null => {
    const at = viewer.current?.getLocation();
    const page = at ? now.current.doc.pages[at.index] : undefined;
    return at && page ? { key: page.key, dy: at.dy } : null;
  };
  const recordLocation = () => setNav(recordNav(now.current.nav, location()));
  const restore = (loc: NavLocation) => {
    const index = now.current.doc.pages.findIndex((p) => p.key === loc.key);
    if (index < 0) return false;
    viewer.current?.setLocation(index, loc.dy);
    setCurrent(index);
    return true;
  };
  const go = (dir: "back" | "forward") => setNav(stepNav(now.current.nav, dir, location(), restore).lists);

  const jumpToPage = (index: number, record = false) => {
    const count = now.current.doc.pages.length;
    if (count === 0) return;
    const target = Math.max(0, Math.min(Math.trunc(index), count - 1));
    if (record && target !== now.current.current) recordLocation();
    viewer.current?.scrollToPage(target);
    setCurrent(target);
  };

  const openDestination = (srcId: string, dest: string | unknown[]) => {
    const source = doc.sources[srcId];
    if (!source) return;
    void resolveDestination(source, dest).then((d) => {
      if (!d) return notify("That link's destination couldn't be found.", "error");
      const index = now.current.doc.pages.findIndex((p) => p.kind === "src" && p.srcId === srcId && p.srcIndex === d.srcIndex);
      if (index < 0) return notify("The linked page isn't in this document any more.", "error");
      recordLocation();
      viewer.current?.scrollToPoint(index, d.left, d.top);
      setCurrent(index);
    });
  };

  const followLink = (t: LinkTarget) => {
    if (t.dest) return openDestination(t.srcId, t.dest);
    if (t.url) return setPendingUrl(t.url);
    const last = now.current.doc.pages.length - 1;
    const at = now.current.current;
    const named: Record<string, () => void> = {
      NextPage: () => jumpToPage(at + 1, true),
      PrevPage: () => jumpToPage(at - 1, true),
      FirstPage: () => jumpToPage(0, true),
      LastPage: () => jumpToPage(last, true),
      GoBack: () => go("back"),
      GoForward: () => go("forward"),
    };
    if (t.action && Object.hasOwn(named, t.action)) named[t.action]!();
  };
  // The viewer keeps one callback; it always reaches the newest handler.
  const linkHandler = useRef(followLink);
  linkHandler.current = followLink;
  const [onLink] = useState(() => (t: LinkTarget) => linkHandler.current(t));

  // ---- find ------------------------------------------------------------------
  // A match is shown where its page stands now: a page deleted since the search keeps no stale index.
  const reveal = (m: FindMatch) => {
    const index = now.current.doc.pages.findIndex((p) => p.key === m.pageKey);
    if (index < 0) return;
    const box = unionRect(m.rects);
    if (box) viewer.current?.revealRect(index, box);
    else viewer.current?.scrollToPage(index);
  };
  const findState = useFind(doc, current, reveal);
  const redactAll = () => {
    const options = { query: findState.query, matchCase: findState.matchCase, wholeWord: findState.wholeWord };
    // The redaction module brings the PDF writer and the recogniser's client: loaded when used.
    void import("../dialogs/redaction").then(({ findRedactionRects }) => findRedactionRects(doc, options)).then(
      ({ rects, marked, missed }) => {
        const command = redactMatchesCommand(now.current.doc, rects, options);
        if (command) exec(doc.id, command);
        if (marked + missed > 0) notify(...redactAllNotice(marked, missed));
      },
      (err) => notify(`Couldn't mark the matches: ${errorText(err)}`, "error"),
    );
  };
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
  // Opening the bar is a jump to come back from.
  const find = {
    ...findState,
    show: (text?: string) => {
      if (!findState.open) recordLocation();
      findState.show(text);
    },
  };

  // ---- the edit-text notice and the image pick -------------------------------
  // Each time the edit-text tool is chosen, until its notice is confirmed.
  const [textNotice, setTextNotice] = useState(false);
  useEffect(() => {
    if (editor.tool === "edittext" && !textEditNoticeSeen()) setTextNotice(true);
  }, [editor.tool]);

  // The image tool is chosen only once there is an image to place.
  const pickImage = async () => {
    try {
      const path = await pickFile("Images", ["png", "jpg", "jpeg", "webp", "bmp", "gif"]);
      if (!path) return;
      const asset = await toImageAsset(await readFileBytes(path));
      editor.setTool("image");
      editor.setPendingImage({ ...asset, assetId: makeId("img") });
      notify("Click the page to place the image");
    } catch (err) {
      notify(errorText(err), "error");
    }
  };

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

  const zoomBy = (factor: number) => setZoom({ mode: "custom", value: clampZoom(Math.round(scale * factor * 100) / 100) });

  const context: EditorActionContext = {
    busy,
    pageCount: doc.pages.length,
    save: (asNew) => (asNew ? setSaveAsOpen(true) : void save(doc.id, false)),
    zoom,
    zoomBy,
    setZoomMode: (mode) => setZoom({ mode, value: scale }),
    actualSize: () => setZoom({ mode: "custom", value: 1 }),
    layout,
    setLayout,
    night,
    toggleNight: () => {
      saveNightMode(!night);
      setNight(!night);
    },
    snap,
    toggleSnap: () => {
      saveSnapSetting(!snap);
      setSnap(!snap);
    },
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
    pickImage: () => void pickImage(),
    canUndo: doc.history.undo.length > 0,
    canRedo: doc.history.redo.length > 0,
    undo: () => undo(doc.id),
    redo: () => redo(doc.id),
    editor,
    find,
    pageTargetCount: targets.size,
    pageTargetKeys: targets,
    targetsHaveCrop: doc.pages.some((p) => targets.has(p.key) && p.crop),
    thumbCount: thumbs.size,
    selectAllPages: () => setThumbs(new Set(doc.pages.map((p) => p.key))),
    clearThumbs: () => setThumbs(new Set()),
    otherDocs: docs.filter((d) => d.id !== doc.id).map((d) => ({ id: d.id, title: d.title })),
    redactionPages: pagesWithRedactions(doc).length,
    openDialog: setDocDialog,
    pages,
    objects,
    deletePages: pages.del,
    print: () => setPrinting(true),
    present: () => setPresenting(true),
    markSelection: (style, withComment) => {
      const sel = currentTextSelection();
      const made = sel && selectionMarkupCommand(now.current.doc, sel, style, editor.style, withComment);
      if (!made) return;
      exec(doc.id, made.command);
      clearTextSelection();
      editor.setSelection({ pageKey: made.first.pageKey, ids: [made.first.obj.id] });
      if (withComment) editor.setCommentId(made.first.obj.id);
    },
    copySelection: () => {
      const text = currentTextSelection()?.text;
      if (!text) return;
      // The webview may refuse the clipboard; its own copy of the selection still works.
      const fallback = () => void document.execCommand("copy");
      if (!navigator.clipboard) return fallback();
      navigator.clipboard.writeText(text).catch(fallback);
    },
    redactSelection: () => {
      const sel = currentTextSelection();
      if (!sel) return;
      const pages = sel.pages.map((p) => ({ pageKey: p.pageKey, items: p.items }));
      clearTextSelection();
      const target = now.current.doc;
      void import("../dialogs/redaction").then(({ selectionRedactionRects }) => selectionRedactionRects(target, pages)).then(
        (rects) => {
          const command = redactMatchesCommand(now.current.doc, rects);
          if (command) exec(doc.id, command);
        },
        (err) => notify(`Couldn't mark the selected text: ${errorText(err)}`, "error"),
      );
    },
  };
  useActionTable(editorActions, context);
  // Keys pressed while this document opened run once its actions are mounted.
  useEffect(() => keysReady(), []);

  // From the comments list: to the object, selected, with its comment open.
  const jumpToComment = ({ pageKey, pageIndex, obj }: CommentEntry) => {
    recordLocation();
    viewer.current?.scrollToPoint(pageIndex, obj.x, Math.max(0, obj.y - 40));
    setCurrent(pageIndex);
    editor.setSelection({ pageKey, ids: [obj.id] });
    editor.setCommentId(obj.id);
    // The selection frame alone is easy to miss on a busy page.
    editor.flashObject(obj.id);
  };

  // ---- pointer and menus ---------------------------------------------------------
  // A press on the viewer outside every object and handle lets go of the
  // selection; Shift and Ctrl keep it, so a marquee or press can add to it.
  // The side panel styles the selection, so a press there keeps it.
  const onViewerPointerDown = (e: ReactPointerEvent) => {
    if (editor.editingId || e.shiftKey || e.ctrlKey || e.button !== 0) return;
    const target = e.target instanceof Element ? e.target : null;
    if (target?.closest(".ov-obj, .ov-handle, .ov-rotate, .text-toolbar, .side-panel")) return;
    if (editor.selection) editor.setSelection(null);
  };

  // A right click on an empty spot of a page offers to paste copied objects there.
  const onViewerContextMenu = (e: ReactMouseEvent) => {
    const target = e.target instanceof Element ? e.target : null;
    const box = target?.closest<HTMLElement>(".page-box");
    if (!box || !box.dataset.page || target?.closest(".ov-obj, input, textarea, select")) return;
    if (hasTextSelection() || !hasClipboard()) return;
    e.preventDefault();
    setMenu({ kind: "paste", x: e.clientX, y: e.clientY, pageKey: box.dataset.page });
  };

  const menuItems = (m: OpenMenu): ContextMenuItem[] => {
    switch (m.kind) {
      case "view":
        return viewMenuItems(context);
      case "document":
        return documentMenuItems(context);
      case "page":
        return pageMenuItems(context);
      case "paste":
        return [{ label: "Paste", hint: "Ctrl+V", onClick: () => objects.paste(m.pageKey) }];
    }
  };

  const anyCrop = doc.pages.some((p) => p.crop);
  return (
    <div className="doc-workspace">
      <EditorToolbar
        context={context}
        current={current}
        scale={scale}
        pageBox={pageBox}
        openMenu={(kind, x, y) => setMenu({ kind, x, y })}
      />
      <ToolRow context={context} />
      <div className="doc-body" onPointerDown={onViewerPointerDown} onContextMenu={onViewerContextMenu}>
        <div className="rail">
          <PanelTabs
            tabs={[
              ["pages", "Pages"],
              ["outline", "Bookmarks"],
            ]}
            value={railTab}
            onChange={setRailTab}
          />
          {railTab === "outline" ? (
            <OutlinePanel session={doc} onDest={openDestination} onUrl={setPendingUrl} />
          ) : !startupShown ? (
            // The rail's own box, empty until the start's first picture is up, so nothing moves.
            <div className="thumb-rail" />
          ) : (
            <ThumbnailRail
              session={doc}
              current={current}
              selected={thumbs}
              onSelect={setThumbs}
              onNavigate={(i) => jumpToPage(i)}
              onMove={(keys, index) => pages.move(keys, index)}
              onDropToTab={(docId, keys) => void pages.copyToTab(docId, keys)}
              onMenu={(x, y) => setMenu({ kind: "page", x, y })}
            />
          )}
        </div>
        <div className="viewer-wrap">
          {findState.open && <FindBar find={findState} onRedactAll={redactAll} />}
          {editor.tool === "crop" && (
            <CropBar
              draft={editor.cropDraft}
              thumbCount={thumbs.size}
              anyCrop={anyCrop}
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
        <SidePanel onJump={jumpToComment} />
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu)} onClose={() => setMenu(null)} />}
      {editor.objMenu && (
        <ContextMenu
          x={editor.objMenu.x}
          y={editor.objMenu.y}
          items={objectMenuItems({ doc, selection: editor.selection, exec: (command) => exec(doc.id, command), actions: objects })}
          onClose={() => editor.setObjMenu(null)}
        />
      )}
      {textNotice && <TextEditNotice onClose={() => setTextNotice(false)} />}
      {printing && (
        <PrintDialog session={doc} current={current} onClose={() => setPrinting(false)} onError={(message) => notify(message, "error")} />
      )}
      {presenting && (
        <PresentationView
          session={doc}
          start={current}
          night={night}
          onExit={(index) => {
            setPresenting(false);
            requestAnimationFrame(() => jumpToPage(index));
          }}
        />
      )}
      {docDialog && (
        <DocumentDialogs
          dialog={docDialog}
          session={doc}
          targets={[...targets]}
          onExec={(command) => exec(doc.id, command)}
          onClose={() => setDocDialog(null)}
          notify={notify}
        />
      )}
      {pendingUrl !== null && (
        <OpenLinkDialog
          url={pendingUrl}
          onOpen={() => void openUrl(pendingUrl).catch((err) => notify(`Couldn't open the link: ${errorText(err)}`, "error"))}
          onClose={() => setPendingUrl(null)}
        />
      )}
      {saveAsOpen && (
        <SaveAsDialog
          options={saveAs}
          onChange={setSaveAs}
          hasForms={Object.values(doc.sources).some((s) => s.hasForms)}
          onChoose={(options) => {
            setSaveAsOpen(false);
            void save(doc.id, true, options);
          }}
          onClose={() => setSaveAsOpen(false)}
        />
      )}
    </div>
  );
}
