// The application frame: title bar, sidebar, the five pages, files in by
// every road, toasts, the shortcuts that work everywhere and both close guards.

import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";

import { appWindow, onDragDropEvent, onOutsideLink, openDialog, sandboxOffReason } from "../bridge";
import { loadOpenPaths, loadReopenSetting, saveOpenPaths } from "../core/saving/autosave";
import { useBusy } from "../core/docs/busy";
import { useOpenDocuments } from "../core/docs/documents";
import type { DocumentsStore } from "../core/docs/documents";
import { useNotice } from "../core/docs/notice";
import { useRecentFiles } from "../core/docs/recentFiles";
import type { Question } from "../core/docs/writeQuestions";
import { errorText, existingFiles, openUrl } from "../core/host";
import {
  dropLaunchOpens,
  launchFiles,
  launchOpensFiles,
  onLaterFiles,
  startupOpenSettled,
  startupWaitCapMs,
} from "../core/launchOpen";
import { openableExtensions } from "../core/paths";
import { listRecoverySnapshots } from "../core/saving/recoveryClient";
import type { RecoverySnapshot } from "../core/saving/recoveryClient";
import { Icon, Modal, TooltipLayer } from "../ui";
import { CommandPalette } from "./CommandPalette";
import { HomePane } from "./HomePane";
import { NewBlankDialog } from "./NewBlankDialog";
import { handleActionKey, useActionTable } from "../actions/actionTable";
import { appActions, navItems, type AppActionContext, type PageId } from "./appActions";
import { PasswordPrompt } from "./PasswordPrompt";
import { RestoreDialog } from "./RestoreDialog";
import { loadEditor, loadSettings, loadSignatures, loadTools, preloadPages } from "./pageChunks";
import { mergeStartupPaths, releaseStartKeys, restartNotice, sandboxNotice } from "./startup";
import { OpenLinkDialog } from "../editor/dialogs/OpenLinkDialog";
import { UnsavedChangesDialog } from "../ui/UnsavedChangesDialog";
import { UpdatePill } from "../settings/updates";
import { PortablePill } from "../settings/portable";
import type { ToolTabId } from "../tools/toolTabs";

export { navItems } from "./appActions";
export type { PageId } from "./appActions";

const EditorPane = lazy(() => loadEditor().then((m) => ({ default: m.EditorPane })));
const ToolsPane = lazy(() => loadTools().then((m) => ({ default: m.ToolsPane })));
const SignaturesPane = lazy(() => loadSignatures().then((m) => ({ default: m.SignaturesPane })));
const SettingsPane = lazy(() => loadSettings().then((m) => ({ default: m.SettingsPane })));
const ShortcutsDialog = lazy(() => import("./ShortcutsDialog").then((m) => ({ default: m.ShortcutsDialog })));

// Once per page load, however often the frame mounts (StrictMode mounts twice).
let startupRan = false;

export { unsavedQuestion } from "../ui/UnsavedChangesDialog";

export function App() {
  // Not the notice or the busy flag: the frame doesn't render again for them.
  const store = useOpenDocuments();
  const { recent, refreshRecent } = useRecentFiles();
  const { docs, setActive, openPaths, closeAsk } = store;
  const [page, showPage] = useState<PageId>("home");
  // A start with files named at launch renders straight into opening them:
  // Home's first render held their bytes and the renderer back. Home shows
  // once the start has opened nothing (with the error of a file that
  // failed), when any page is asked for, or after the start's wait cap.
  const [startOpening, setStartOpening] = useState(() => !startupRan && launchOpensFiles());
  // Leaving the editor unmounts it: what is still being typed becomes an edit first.
  const { commitPendingEdits } = store;
  const setPage = useCallback(
    (next: PageId) => {
      if (next !== "editor") commitPendingEdits();
      setStartOpening(false);
      showPage(next);
    },
    [commitPendingEdits],
  );
  const [toolPanel, setToolPanel] = useState<ToolTabId>("merge");
  // The Tools page stays, hidden, while a tool's job runs or its result is unseen.
  const [toolsKept, setToolsKept] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [newBlankOpen, setNewBlankOpen] = useState(false);
  const [restoreList, setRestoreList] = useState<RecoverySnapshot[] | null>(null);
  const [closeGuardOpen, setCloseGuardOpen] = useState(false);
  const [maximized, setMaximized] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [openPathsLoaded, setOpenPathsLoaded] = useState(false);

  // Resolves with how many documents opened (or were open already).
  const openAndShow = useCallback(
    async (paths: string[]): Promise<number> => {
      if (paths.length === 0) return 0;
      // The editor's chunk loads while the file does.
      void loadEditor().catch(() => {});
      const opened = await openPaths(paths);
      if (opened > 0) setPage("editor");
      return opened;
    },
    [openPaths],
  );

  const openWithDialog = useCallback(async () => {
    let chosen: string | string[] | null = null;
    try {
      chosen = await openDialog({
        multiple: true,
        filters: [
          { name: "PDFs and images", extensions: [...openableExtensions] },
          { name: "PDF", extensions: ["pdf"] },
        ],
      });
    } catch (err) {
      store.notify(String(err), "error");
      return;
    }
    if (!chosen) return;
    await openAndShow(Array.isArray(chosen) ? chosen : [chosen]);
  }, [openAndShow, store]);

  // ---- start-up -------------------------------------------------------------
  useEffect(() => {
    if (startupRan) return;
    startupRan = true;
    preloadPages();
    const openingCap = setTimeout(() => setStartOpening(false), startupWaitCapMs);
    void (async () => {
      let opened = 0;
      try {
        const stored = loadReopenSetting() ? loadOpenPaths() : [];
        const launch = await launchFiles();
        const existing = stored.length ? await existingFiles(stored).catch(() => [] as string[]) : [];
        setOpenPathsLoaded(true);
        opened = await openAndShow(mergeStartupPaths(existing, launch)).finally(() => {
          clearTimeout(openingCap);
          setStartOpening(false);
        });
      } finally {
        // Keys pressed before the start's files were up wait for their editor.
        releaseStartKeys(opened > 0);
      }
      dropLaunchOpens();
      // Nothing to draw: what waits for the first picture goes now.
      if (opened === 0) startupOpenSettled();
      const snaps = await listRecoverySnapshots().catch(() => [] as RecoverySnapshot[]);
      if (snaps.length) setRestoreList(snaps);
    })();
  }, [openAndShow]);

  useEffect(() => {
    void refreshRecent();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const openDocPaths = JSON.stringify(docs.flatMap((d) => (d.path ? [d.path] : [])));
  useEffect(() => {
    if (openPathsLoaded) saveOpenPaths(JSON.parse(openDocPaths));
  }, [openDocPaths, openPathsLoaded]);

  // ---- files from outside -----------------------------------------------------
  const showRef = useRef(openAndShow);
  showRef.current = openAndShow;
  useEffect(() => {
    const offs: Promise<() => void>[] = [
      Promise.resolve(onLaterFiles((paths) => void showRef.current(paths))),
      onDragDropEvent((e) => {
        if (e.type === "enter" || e.type === "over") setDragging(true);
        else if (e.type === "leave") setDragging(false);
        else {
          setDragging(false);
          void showRef.current(e.paths);
        }
      }),
    ];
    return () => offs.forEach((p) => void p.then((off) => off()).catch(() => {}));
  }, []);

  // ---- links that got past the page, and a page that stopped ------------------------
  const [outsideLink, setOutsideLink] = useState<string | null>(null);
  useEffect(() => {
    const off = onOutsideLink(setOutsideLink).catch(() => () => {});
    return () => void off.then((f) => f());
  }, []);
  useEffect(() => {
    const restarted = restartNotice(window.location.search);
    // A reload by the user afterwards is no restart.
    if (restarted) window.history.replaceState(null, "", window.location.pathname);
    const text = [restarted, sandboxNotice(sandboxOffReason())].filter(Boolean).join(" ");
    if (text) store.notify(text, "error");
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- the window -------------------------------------------------------------
  useEffect(() => {
    const read = () =>
      void appWindow
        .isMaximized()
        .then((m) => setMaximized(!!m))
        .catch(() => {});
    read();
    const off = appWindow.onResized(read).catch(() => () => {});
    return () => void off.then((f) => f());
  }, []);

  const unsaved = docs.filter((d) => d.dirty).length;
  useEffect(() => {
    const off = appWindow
      .onCloseRequested((e) => {
        // A text box still being typed counts: it becomes an edit first.
        if (commitPendingEdits().some((d) => d.dirty)) {
          e.preventDefault();
          setCloseGuardOpen(true);
        }
      })
      .catch(() => () => {});
    return () => void off.then((f) => f());
  }, [commitPendingEdits]);

  // ---- actions: keys and palette ---------------------------------------------------
  // A failure's notice belongs to where it happened: once the user chooses
  // another page or tool it would only speak of something no longer shown.
  const { clearToast } = store;
  const chooseTool = (id: ToolTabId) => {
    if (id !== toolPanel) clearToast("error");
    setToolPanel(id);
  };
  const choosePage = (id: PageId) => {
    if (id !== page) clearToast("error");
    setPage(id);
  };
  const showTool = (id: ToolTabId) => {
    chooseTool(id);
    choosePage("tools");
  };
  const actionContext: AppActionContext = {
    page,
    docs,
    activeId: store.activeId,
    recent,
    showPage: choosePage,
    showTool,
    showPalette: () => setPaletteOpen(true),
    showShortcuts: () => setShortcutsOpen(true),
    showNewBlank: () => setNewBlankOpen(true),
    openWithDialog: () => void openWithDialog(),
    openAndShow: (paths) => void openAndShow(paths),
    setActive,
    requestClose: store.requestClose,
  };
  useActionTable(appActions, actionContext);
  // The frame's key listener: every mounted action table answers through it.
  // The start script's listener (catchStartKeys) hears the same presses; each is handled once.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleActionKey(e);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const pageView = (() => {
    switch (page) {
      case "home":
        return startOpening ? (
          <div className="pane opening-pane" aria-busy="true">
            <span className="text-muted">Opening…</span>
          </div>
        ) : (
          <HomePane
            dragging={dragging}
            onOpen={() => void openWithDialog()}
            onNew={() => setNewBlankOpen(true)}
            onTool={showTool}
          />
        );
      case "editor":
        return <EditorPane onOpen={() => void openWithDialog()} onNew={() => setNewBlankOpen(true)} />;
      case "tools":
        return null;
      case "signatures":
        return <SignaturesPane />;
      case "settings":
        return <SettingsPane />;
    }
  })();

  return (
    <div className={maximized ? "app-frame maximized" : "app-frame"} data-testid="app-root">
      <header className="titlebar">
        {/* The shell moves the window on a press here and toggles maximise on a double press. */}
        <div className="drag-region" data-vno-drag-region="">
          <span className="caption" data-vno-drag-region="">
            VORNELO PDF
          </span>
        </div>
        <button type="button" className="win-btn" aria-label="Minimize" onClick={() => void appWindow.minimize().catch(() => {})}>
          <Icon name="minimize" />
        </button>
        <button
          type="button"
          className="win-btn"
          aria-label={maximized ? "Restore" : "Maximize"}
          onClick={() => void appWindow.toggleMaximize().catch(() => {})}
        >
          <Icon name={maximized ? "restore" : "maximize"} />
        </button>
        <button type="button" className="win-btn win-close" aria-label="Close" onClick={() => void appWindow.close().catch(() => {})}>
          <Icon name="close" />
        </button>
      </header>
      <div className="frame-body">
        <nav className="sidebar">
          <div className="sidebar-title">Vornelo PDF</div>
          {navItems.map((n) => (
            <button
              key={n.id}
              type="button"
              className={page === n.id && !startOpening ? "nav-btn active" : "nav-btn"}
              aria-current={page === n.id && !startOpening ? "page" : undefined}
              onClick={() => choosePage(n.id)}
            >
              {n.label}
              {n.id === "editor" && docs.length > 0 && <span className="nav-badge">{docs.length}</span>}
            </button>
          ))}
          <div className="sidebar-space" />
          <PortablePill />
          <UpdatePill />
        </nav>
        <main className="content">
          <ToastBar />
          <div className="page-host">
            <Suspense fallback={null}>
              {pageView}
              {(page === "tools" || toolsKept) && (
                <ToolsPane panel={toolPanel} onPanel={chooseTool} shown={page === "tools"} onKept={setToolsKept} />
              )}
            </Suspense>
          </div>
        </main>
      </div>

      {outsideLink !== null && (
        <OpenLinkDialog
          url={outsideLink}
          onOpen={() => void openUrl(outsideLink).catch((err) => store.notify(`Couldn't open the link: ${errorText(err)}`, "error"))}
          onClose={() => setOutsideLink(null)}
        />
      )}
      <PasswordPrompt />
      <TooltipLayer />
      {paletteOpen && <CommandPalette onClose={() => setPaletteOpen(false)} />}
      {restoreList && (
        <RestoreDialog
          snaps={restoreList}
          onDone={(n) => {
            setRestoreList(null);
            if (n > 0) setPage("editor");
          }}
        />
      )}
      {shortcutsOpen && (
        <Suspense fallback={null}>
          <ShortcutsDialog onClose={() => setShortcutsOpen(false)} />
        </Suspense>
      )}
      {newBlankOpen && (
        <NewBlankDialog
          onClose={() => setNewBlankOpen(false)}
          onCreated={() => {
            setNewBlankOpen(false);
            setPage("editor");
          }}
        />
      )}
      {closeAsk && <SaveChangesDialog store={store} />}
      {store.question && <QuestionDialog question={store.question} />}
      {closeGuardOpen && (
        <UnsavedChangesDialog
          count={unsaved}
          confirmLabel="Close anyway"
          onCancel={() => setCloseGuardOpen(false)}
          onBack={() => {
            setCloseGuardOpen(false);
            setPage("editor");
          }}
          onConfirm={() => {
            void store
              .discardRecovery()
              .catch(() => {})
              .finally(() => void appWindow.destroy().catch(() => {}));
          }}
        />
      )}
    </div>
  );
}

function ToastBar() {
  const { toast, clearToast } = useNotice();
  if (!toast) return null;
  return (
    <div
      className={toast.kind === "error" ? "toast surface toast-error" : "toast surface toast-info"}
      role={toast.kind === "error" ? "alert" : "status"}
    >
      <span className="toast-text">{toast.text}</span>
      <button type="button" className="btn btn-small btn-secondary" onClick={() => clearToast()}>
        Dismiss
      </button>
    </div>
  );
}

// A question a write waits on: Cancel, then the choices, the last one the main action.
function QuestionDialog({ question }: { question: Question }) {
  const choices = question.choices;
  const main = choices.at(-1)!;
  return (
    <Modal
      title={question.title}
      onCancel={() => question.answer(null)}
      extra={choices.slice(0, -1).map((c) => ({ label: c.label, danger: !!c.danger, onClick: () => question.answer(c.id) }))}
      primary={{ label: main.label, danger: !!main.danger, onClick: () => question.answer(main.id) }}
    >
      <p>{question.text}</p>
    </Modal>
  );
}

function SaveChangesDialog({ store }: { store: DocumentsStore }) {
  const { busy } = useBusy();
  const doc = store.closeAsk!;
  return (
    <Modal
      title="Save changes?"
      onCancel={store.cancelClose}
      extra={[{ label: "Don't save", danger: true, onClick: () => store.close(doc.id) }]}
      primary={{
        label: "Save",
        disabled: busy,
        onClick: () =>
          void store.save(doc.id, false).then((ok) => {
            if (ok) store.close(doc.id);
          }),
      }}
    >
      <p>
        <b>{doc.title}</b> has unsaved changes. Save them before closing?
      </p>
    </Modal>
  );
}
