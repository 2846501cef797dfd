// The editor page: the document tabs, and the active document in the viewer
// with its thumbnail rail.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { PointerEvent as ReactPointerEvent } from "react";

import { useBusy, useDocuments } from "../core/docsStore";
import { errorText, openUrl, readFileBytes } from "../core/host";
import { toImageAsset } from "../core/images";
import { makeId } from "../model/ids";
import { pickFile } from "../tools/dialogs";
import type { Doc } from "../model/model";
import { deletePagesCommand, movePagesCommand } from "../core/pageCommands";
import { getDocView, loadDefaultView, loadNightMode, setDocView } from "../core/viewPrefs";
import type { ZoomSetting } from "../core/viewPrefs";
import { useActionTable } from "../actions/actionTable";
import { ContextMenu, Icon, tooltip } from "../ui";
import { resolveDestination } from "./destinations";
import { editorActions, openFind, zoomStep, type DocDialog, type EditorActionContext } from "./editorActions";
import { DocumentDialogs, DocumentMenu } from "./DocumentMenu";
import { DecorationsLayer } from "./DecorationsLayer";
import { hasDecorations } from "../model/layout";
import { redactMatchesCommand } from "../model/redaction";
import { findRedactionRects } from "./redaction";
import { EditorProvider, useEditor } from "./editorStore";
import { FindBar } from "./FindBar";
import { useFind } from "./useFind";
import { unionRect } from "../model/geometry";
import type { FindMatch } from "../model/textFind";
import { InteractionLayer } from "./InteractionLayer";
import { SignToolPanel } from "./SignToolPanel";
import { objectMenuItems } from "./objectMenu";
import { TextEditNotice, textEditNoticeSeen } from "./TextEditNotice";
import { ToolRow } from "./ToolRow";
import { hiddenEnds, revealOffset, wheelShift } from "./tabStrip";
import { ThumbnailRail } from "./ThumbnailRail";
import { Viewer } from "./Viewer";
import type { ViewerHandle } from "./Viewer";
import type { LayoutMode } from "./viewerLayout";
import { clampZoom } from "./viewerLayout";
import { pxPerPt } from "../model/geometry";

export interface EditorPaneProps {
  onOpen: () => void;
  onNew: () => void;
}

export function EditorPane({ onOpen, onNew }: EditorPaneProps) {
  const { docs, active, setActive, requestClose } = useDocuments();
  return (
    <div className="editor-pane">
      <div className="doc-tab-bar">
        <DocTabs
          docs={docs}
          activeId={active?.id ?? null}
          setActive={setActive}
          requestClose={requestClose}
        />
        <button type="button" className="doc-tab-add" {...tooltip("Open PDF")} aria-label="Open PDF" onClick={onOpen}>
          <Icon name="add" />
        </button>
      </div>
      {active ? (
        <EditorProvider key={active.id} session={active}>
          <DocWorkspace doc={active} />
        </EditorProvider>
      ) : (
        <div className="editor-empty">
          <div className="section-title">NO DOCUMENT OPEN</div>
          <p className="text-muted">Open a PDF or drop one anywhere on the window.</p>
          <div className="row-gap">
            <button type="button" className="btn btn-primary" onClick={onOpen}>
              Open PDF
            </button>
            <button type="button" className="btn btn-secondary" onClick={onNew}>
              New blank PDF
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

interface DocTabsProps {
  docs: readonly Doc[];
  activeId: string | null;
  setActive: (id: string) => void;
  requestClose: (id: string) => void;
}

// The strip never shows a scrollbar: one laid over the tab labels took the
// clicks meant for them. It scrolls with the wheel instead, follows the
// active tab, and fades at an end that has more tabs beyond it.
function DocTabs({ docs, activeId, setActive, requestClose }: DocTabsProps) {
  const strip = useRef<HTMLDivElement>(null);
  const [ends, setEnds] = useState({ left: false, right: false });
  const updateEnds = () => {
    const el = strip.current;
    if (!el) return;
    const next = hiddenEnds(el.scrollLeft, el.clientWidth, el.scrollWidth);
    setEnds((e) => (e.left === next.left && e.right === next.right ? e : next));
  };

  useLayoutEffect(() => {
    const el = strip.current;
    const tab = activeId ? el?.querySelector<HTMLElement>(`[data-doc-id="${CSS.escape(activeId)}"]`) : null;
    if (el && tab) el.scrollLeft = revealOffset(el.scrollLeft, el.clientWidth, tab.offsetLeft, tab.offsetWidth, 24);
    updateEnds();
  }, [activeId, docs.length]);

  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey || el.scrollWidth <= el.clientWidth) return;
      e.preventDefault();
      el.scrollLeft += wheelShift(e.deltaX, e.deltaY, e.deltaMode, el.clientWidth);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(updateEnds);
    ro?.observe(el);
    return () => {
      el.removeEventListener("wheel", onWheel);
      ro?.disconnect();
    };
  }, []);

  const cls = ["doc-tabs"];
  if (ends.left) cls.push("more-left");
  if (ends.right) cls.push("more-right");
  return (
    <div ref={strip} className={cls.join(" ")} role="tablist" onScroll={updateEnds}>
      {docs.map((d) => (
        <div
          key={d.id}
          role="tab"
          aria-selected={d.id === activeId}
          data-doc-id={d.id}
          className={d.id === activeId ? "doc-tab active" : "doc-tab"}
          {...tooltip(d.path ?? d.title)}
          onClick={() => setActive(d.id)}
          onMouseDown={(e) => {
            if (e.button === 1) {
              e.preventDefault();
              requestClose(d.id);
            }
          }}
        >
          {d.dirty && <span className="dirty-dot" aria-label="Unsaved changes" />}
          <span className="doc-tab-title">{d.title}</span>
          <button
            type="button"
            className="doc-tab-close"
            aria-label={`Close ${d.title}`}
            onClick={(e) => {
              e.stopPropagation();
              requestClose(d.id);
            }}
          >
            <Icon name="close" />
          </button>
        </div>
      ))}
    </div>
  );
}

const fitModes = [
  { mode: "width", label: "Fit width" },
  { mode: "page", label: "Fit page" },
] as const;

function startView(doc: Doc): { zoom: ZoomSetting; layout: LayoutMode } {
  const memo = getDocView(doc.id);
  if (memo) return { zoom: memo.zoom, layout: memo.layout };
  const d = loadDefaultView();
  return { zoom: d.zoom, layout: d.layout };
}

function DocWorkspace({ doc }: { doc: Doc }) {
  const { exec, save, notify, undo, redo } = useDocuments();
  const { busy } = useBusy();
  const editor = useEditor();
  const [view] = useState(() => startView(doc));
  const [zoom, setZoom] = useState<ZoomSetting>(view.zoom);
  const [layout, setLayout] = useState<LayoutMode>(view.layout);
  const [night] = useState(loadNightMode);
  const [current, setCurrent] = useState(0);
  const [scale, setScale] = useState(zoom.value);
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [dialog, setDialog] = useState<DocDialog | null>(null);
  const viewer = useRef<ViewerHandle>(null);
  // The decorations dialog's edits show on every page while it is open.
  const deco = editor.decoPreview ?? (hasDecorations(doc.decorations) ? doc.decorations! : null);

  useEffect(() => setDocView(doc.id, { zoom, layout }), [doc.id, zoom, layout]);

  // A match is shown where its page stands now: a page deleted since the search keeps no stale index.
  const reveal = (m: FindMatch) => {
    const index = doc.pages.findIndex((p) => p.key === m.pageKey);
    if (index < 0) return;
    const box = unionRect(m.rects);
    if (box) viewer.current?.revealRect(index, box);
    else viewer.current?.scrollToPage(index);
  };
  const find = useFind(doc, current, reveal);

  // Each time the edit-text tool is chosen, until its notice is confirmed.
  const [textNotice, setTextNotice] = useState(false);
  useEffect(() => {
    if (editor.tool === "edittext" && !textEditNoticeSeen()) setTextNotice(true);
  }, [editor.tool]);

  const step = (factor: number) =>
    setZoom({ mode: "custom", value: clampZoom(Math.round(scale * factor * 100) / 100) });

  const currentKey = doc.pages[Math.min(current, doc.pages.length - 1)]?.key;
  const pageTargets = selected.size > 0 ? selected : new Set(currentKey ? [currentKey] : []);
  const actionContext: EditorActionContext = {
    busy,
    pageCount: doc.pages.length,
    save: (saveAs) => void save(doc.id, saveAs),
    zoomBy: step,
    jumpToPage: (index) => viewer.current?.scrollToPage(index),
    openDialog: setDialog,
    pickImage: () => void pickImage(),
    canUndo: doc.history.undo.length > 0,
    canRedo: doc.history.redo.length > 0,
    undo: () => undo(doc.id),
    redo: () => redo(doc.id),
    editor,
    find,
    pageTargetCount: pageTargets.size,
    deletePages: () => {
      try {
        exec(doc.id, deletePagesCommand(doc, pageTargets));
        setSelected(new Set());
      } catch (err) {
        notify(`Couldn't delete pages: ${errorText(err)}`, "error");
      }
    },
  };
  useActionTable(editorActions, actionContext);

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

  // A press on the viewer outside every object and handle lets go of the
  // selection; Shift and Ctrl keep it, so a marquee or press can add to it.
  const onViewerPointerDown = (e: ReactPointerEvent) => {
    if (editor.editingId || e.shiftKey || e.ctrlKey || e.button !== 0) return;
    const target = e.target instanceof Element ? e.target : null;
    if (target?.closest(".ov-obj, .ov-handle, .ov-rotate, .text-toolbar")) return;
    if (editor.selection) editor.setSelection(null);
  };

  return (
    <div className="doc-workspace">
      <div className="editor-toolbar">
        <button type="button" className="btn btn-small btn-secondary" onClick={() => step(1 / zoomStep)} aria-label="Zoom out">
          <Icon name="zoom-out" />
        </button>
        <span className="zoom-text">{Math.round(scale * 100)}%</span>
        <button type="button" className="btn btn-small btn-secondary" onClick={() => step(zoomStep)} aria-label="Zoom in">
          <Icon name="zoom-in" />
        </button>
        {/* A fit mode stays in force (and shown) until a zoom of its own replaces it. */}
        {fitModes.map((f) => (
          <button
            key={f.mode}
            type="button"
            className={zoom.mode === f.mode ? "chip on" : "chip"}
            aria-pressed={zoom.mode === f.mode}
            onClick={() => setZoom({ mode: f.mode, value: scale })}
          >
            {f.label}
          </button>
        ))}
        {(["single", "spread", "cover"] as const).map((m) => (
          <button
            key={m}
            type="button"
            className={layout === m ? "chip on" : "chip"}
            aria-pressed={layout === m}
            onClick={() => setLayout(m)}
          >
            {m}
          </button>
        ))}
        <button
          type="button"
          className="btn btn-small btn-secondary"
          title="Find (Ctrl+F)"
          aria-label="Find (Ctrl+F)"
          onClick={() => openFind(find)}
        >
          <Icon name="search" />
        </button>
        <DocumentMenu context={actionContext} />
        <span className="page-count text-muted" data-testid="page-count">
          Page {Math.min(current + 1, doc.pages.length)} of {doc.pages.length}
        </span>
      </div>
      <ToolRow context={actionContext} />
      <div className="doc-body" onPointerDown={onViewerPointerDown}>
        <ThumbnailRail
          session={doc}
          current={current}
          selected={selected}
          onSelect={setSelected}
          onNavigate={(i) => viewer.current?.scrollToPage(i)}
          onMove={(keys, drop) => {
            const command = movePagesCommand(doc, keys, drop);
            if (command) exec(doc.id, command);
          }}
        />
        <div className="viewer-wrap">
        {find.open && (
          <FindBar
            find={find}
            onRedactAll={(matches) => {
              const options = { query: find.query, matchCase: find.matchCase, wholeWord: find.wholeWord };
              void findRedactionRects(doc, options).then(
                (rects) => {
                  const command = redactMatchesCommand(doc, rects);
                  if (!command) return;
                  exec(doc.id, command);
                  const n = matches.length;
                  notify(`Marked ${n} ${n === 1 ? "match" : "matches"} for redaction. Apply them from the Document menu.`);
                },
                (err) => notify(`Couldn't mark the matches: ${errorText(err)}`, "error"),
              );
            }}
          />
        )}
        <Viewer
          ref={viewer}
          hits={find.hits}
          session={doc}
          zoom={zoom}
          layoutMode={layout}
          night={night}
          onZoom={setZoom}
          onPageChange={setCurrent}
          onScaleChange={(z) => {
            setScale(z);
            editor.scaleRef.current = z * pxPerPt;
          }}
          decorations={deco ? (page, i) => <DecorationsLayer session={doc} pageRef={page} index={i} deco={deco} /> : undefined}
          interaction={(page, _i, k) => <InteractionLayer session={doc} pageRef={page} k={k} />}
          onLink={(t) => {
            if (t.url) {
              void openUrl(t.url).catch((err) => notify(errorText(err), "error"));
              return;
            }
            if (!t.dest) return;
            const source = doc.sources[t.srcId];
            if (!source) return;
            void resolveDestination(source, t.dest).then((d) => {
              if (!d) return;
              const index = doc.pages.findIndex((p) => p.kind === "src" && p.srcId === t.srcId && p.srcIndex === d.srcIndex);
              if (index >= 0) viewer.current?.scrollToPoint(index, d.left, d.top);
            });
          }}
        />
        </div>
        {/* A press here picks a signature; it must not let go of the page's selection. */}
        {editor.tool === "sign" && (
          <aside className="sign-side" onPointerDown={(e) => e.stopPropagation()}>
            <SignToolPanel />
          </aside>
        )}
      </div>
      {dialog && (
        <DocumentDialogs
          dialog={dialog}
          session={doc}
          targets={selected.size > 1 ? [...selected] : doc.pages[current] ? [doc.pages[current]!.key] : []}
          onExec={(command) => exec(doc.id, command)}
          onClose={() => setDialog(null)}
          notify={notify}
        />
      )}
      {editor.objMenu && (
        <ContextMenu
          x={editor.objMenu.x}
          y={editor.objMenu.y}
          items={objectMenuItems({
            doc,
            selection: editor.selection,
            exec: (command) => exec(doc.id, command),
            setSelection: editor.setSelection,
          })}
          onClose={() => editor.setObjMenu(null)}
        />
      )}
      {textNotice && <TextEditNotice onClose={() => setTextNotice(false)} />}
    </div>
  );
}
