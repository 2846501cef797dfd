// The application frame: title bar, sidebar, the five pages, files in by
// every road, toasts, the shortcuts that work everywhere and both close guards.

import { useCallback, useEffect, useRef, useState } from "react";

import { appWindow, listen, onDragDropEvent, openDialog } from "../bridge";
import { loadOpenPaths, loadReopenSetting, saveOpenPaths } from "../core/autosave";
import { useDocs } from "../core/docsStore";
import type { DocsStore } from "../core/docsStore";
import { existingFiles, getLaunchFiles } from "../core/host";
import { openableExtensions } from "../core/paths";
import { listRecoverySnapshots } from "../core/recoveryClient";
import type { RecoverySnapshot } from "../core/recoveryClient";
import { EditorPane } from "../editor/EditorPane";
import { Icon, Modal } from "../ui";
import { CommandPalette } from "./CommandPalette";
import { HomePane } from "./HomePane";
import { NewBlankDialog } from "./NewBlankDialog";
import { usePaletteCommands } from "../actions/palette";
import type { PaletteCommand } from "../actions/palette";
import { PasswordPrompt } from "./PasswordPrompt";
import { RestoreDialog } from "./RestoreDialog";
import { ShortcutsDialog } from "./ShortcutsDialog";
import { mergeStartupPaths } from "./startup";
import { toolTabs } from "./toolTabs";
import type { ToolTabId } from "./toolTabs";

export const navItems = [
  { id: "home", label: "Home" },
  { id: "editor", label: "Editor" },
  { id: "tools", label: "Tools" },
  { id: "signatures", label: "Signatures" },
  { id: "settings", label: "Settings" },
] as const;

export type PageId = (typeof navItems)[number]["id"];

// Once per page load, however often the frame mounts (StrictMode mounts twice).
let startupRan = false;

export function unsavedQuestion(count: number): string {
  return `${count === 1 ? "1 document has" : `${count} documents have`} unsaved changes. Close Vornelo PDF and lose them?`;
}

export function App() {
  const store = useDocs();
  const { docs, setActive, openPaths, toast, clearToast, closeAsk } = store;
  const [page, setPage] = useState<PageId>("home");
  const [toolPanel, setToolPanel] = useState<ToolTabId>("merge");
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [newBlankOpen, setNewBlankOpen] = useState(false);
  const [restoreList, setRestoreList] = useState<RecoverySnapshot[] | null>(null);
  const [closeGuardOpen, setCloseGuardOpen] = useState(false);
  const [maximized, setMaximized] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [openPathsLoaded, setOpenPathsLoaded] = useState(false);

  const openAndShow = useCallback(
    async (paths: string[]) => {
      if (paths.length === 0) return;
      if ((await openPaths(paths)) > 0) setPage("editor");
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
    void (async () => {
      const stored = loadReopenSetting() ? loadOpenPaths() : [];
      const launch = await getLaunchFiles().catch(() => [] as string[]);
      const existing = stored.length ? await existingFiles(stored).catch(() => [] as string[]) : [];
      setOpenPathsLoaded(true);
      await openAndShow(mergeStartupPaths(existing, launch));
      const snaps = await listRecoverySnapshots().catch(() => [] as RecoverySnapshot[]);
      if (snaps.length) setRestoreList(snaps);
    })();
  }, [openAndShow]);

  useEffect(() => {
    void store.refreshRecent();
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
      listen<string[]>("open-files", (e) => void showRef.current(Array.isArray(e.payload) ? e.payload : [])),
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
        if (unsaved > 0) {
          e.preventDefault();
          setCloseGuardOpen(true);
        }
      })
      .catch(() => () => {});
    return () => void off.then((f) => f());
  }, [unsaved]);

  // ---- keys -------------------------------------------------------------------
  const keyState = useRef({ store, page, paletteOpen, shortcutsOpen, openWithDialog });
  keyState.current = { store, page, paletteOpen, shortcutsOpen, openWithDialog };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => handleFrameKey(e, keyState.current, {
      palette: () => setPaletteOpen(true),
      shortcuts: () => setShortcutsOpen(true),
      newBlank: () => setNewBlankOpen(true),
      showEditor: () => setPage("editor"),
    });
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // ---- palette ------------------------------------------------------------------
  const commands: PaletteCommand[] = [
    { id: "app.open", label: "Open files…", group: "File", keys: "Ctrl+O", run: () => void openWithDialog() },
    {
      id: "app.new",
      label: "New blank PDF…",
      group: "File",
      keys: "Ctrl+N",
      keywords: "create empty document",
      run: () => setNewBlankOpen(true),
    },
    ...navItems.map((n) => ({ id: `app.nav.${n.id}`, label: `Go to ${n.label}`, group: "App", run: () => setPage(n.id) })),
    ...toolTabs.map((t) => ({
      id: `app.tool.${t.id}`,
      label: t.label,
      group: "Tools",
      keywords: "convert tool",
      run: () => {
        setToolPanel(t.id);
        setPage("tools");
      },
    })),
    ...docs.map((d) => ({
      id: `app.doc.${d.id}`,
      label: `Switch to ${d.title}`,
      group: "Documents",
      run: () => {
        setActive(d.id);
        setPage("editor");
      },
    })),
    ...store.recent.map((r) => ({
      id: `app.recent.${r.path}`,
      label: `Open ${r.name}`,
      group: "Recent",
      keywords: r.path,
      run: () => void openAndShow([r.path]),
    })),
    {
      id: "app.shortcuts",
      label: "Keyboard shortcuts",
      group: "Help",
      keys: "F1",
      run: () => setShortcutsOpen(true),
    },
  ];
  usePaletteCommands("app", commands);

  const pageView = (() => {
    switch (page) {
      case "home":
        return (
          <HomePane
            dragging={dragging}
            onOpen={() => void openWithDialog()}
            onNew={() => setNewBlankOpen(true)}
            onTool={(id) => {
              setToolPanel(id);
              setPage("tools");
            }}
          />
        );
      case "editor":
        return <EditorPane onOpen={() => void openWithDialog()} onNew={() => setNewBlankOpen(true)} />;
      case "tools":
        return (
          <EmptyPage title="Tools">
            <div className="chip-row">
              {toolTabs.map((t) => (
                <button key={t.id} type="button" className={t.id === toolPanel ? "chip on" : "chip"} onClick={() => setToolPanel(t.id)}>
                  {t.label}
                </button>
              ))}
            </div>
          </EmptyPage>
        );
      case "signatures":
        return <EmptyPage title="Signatures" />;
      case "settings":
        return <EmptyPage title="Settings" />;
    }
  })();

  return (
    <div className={maximized ? "app-frame maximized" : "app-frame"} data-testid="app-root">
      <header className="titlebar">
        <div
          className="drag-region"
          data-vno-drag-region=""
          onDoubleClick={() => void appWindow.toggleMaximize().catch(() => {})}
        >
          <span className="caption" data-vno-drag-region="">
            VORNELO PDF
          </span>
        </div>
        <button type="button" className="win-btn" aria-label="Minimize" onClick={() => void appWindow.minimize().catch(() => {})}>
          <Icon glyph={0xe921} />
        </button>
        <button
          type="button"
          className="win-btn"
          aria-label={maximized ? "Restore" : "Maximize"}
          onClick={() => void appWindow.toggleMaximize().catch(() => {})}
        >
          <Icon glyph={maximized ? 0xe923 : 0xe922} />
        </button>
        <button type="button" className="win-btn win-close" aria-label="Close" onClick={() => void appWindow.close().catch(() => {})}>
          <Icon glyph={0xe8bb} />
        </button>
      </header>
      <div className="frame-body">
        <nav className="sidebar">
          <div className="sidebar-title">Vornelo PDF</div>
          {navItems.map((n) => (
            <button
              key={n.id}
              type="button"
              className={page === n.id ? "nav-btn active" : "nav-btn"}
              aria-current={page === n.id ? "page" : undefined}
              onClick={() => setPage(n.id)}
            >
              {n.label}
              {n.id === "editor" && docs.length > 0 && <span className="nav-badge">{docs.length}</span>}
            </button>
          ))}
          <div className="sidebar-space" />
        </nav>
        <main className="content">
          {toast && (
            <div
              className={toast.kind === "error" ? "toast card toast-error" : "toast card toast-info"}
              role={toast.kind === "error" ? "alert" : "status"}
            >
              <span className="toast-text">{toast.text}</span>
              <button type="button" className="btn btn-small btn-secondary" onClick={clearToast}>
                Dismiss
              </button>
            </div>
          )}
          <div className="page-host">{pageView}</div>
        </main>
      </div>

      <PasswordPrompt />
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
      {shortcutsOpen && <ShortcutsDialog onClose={() => setShortcutsOpen(false)} />}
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
      {closeGuardOpen && (
        <Modal
          title="Unsaved changes"
          onCancel={() => setCloseGuardOpen(false)}
          actions={
            <>
              <button
                type="button"
                className="btn btn-secondary"
                onClick={() => {
                  setCloseGuardOpen(false);
                  setPage("editor");
                }}
              >
                Go back
              </button>
              <button
                type="button"
                className="btn btn-danger"
                onClick={() => {
                  void store
                    .discardRecovery()
                    .catch(() => {})
                    .finally(() => void appWindow.destroy().catch(() => {}));
                }}
              >
                Close anyway
              </button>
            </>
          }
        >
          <p>{unsavedQuestion(unsaved)}</p>
        </Modal>
      )}
    </div>
  );
}

function SaveChangesDialog({ store }: { store: DocsStore }) {
  const doc = store.closeAsk!;
  return (
    <Modal
      title="Save changes?"
      onCancel={store.cancelClose}
      actions={
        <>
          <button type="button" className="btn btn-secondary" onClick={store.cancelClose}>
            Cancel
          </button>
          <button type="button" className="btn btn-danger" onClick={() => store.close(doc.id)}>
            Don't save
          </button>
          <button
            type="button"
            className="btn btn-primary"
            disabled={store.busy}
            onClick={() =>
              void store.save(doc.id, false).then((ok) => {
                if (ok) store.close(doc.id);
              })
            }
          >
            Save
          </button>
        </>
      }
    >
      <p>
        <b>{doc.title}</b> has unsaved changes. Save them before closing?
      </p>
    </Modal>
  );
}

function EmptyPage({ title, children }: { title: string; children?: React.ReactNode }) {
  return (
    <div className="pane scroll">
      <h1 className="page-title">{title}</h1>
      {children}
    </div>
  );
}

interface KeyState {
  store: DocsStore;
  page: PageId;
  paletteOpen: boolean;
  shortcutsOpen: boolean;
  openWithDialog: () => Promise<void>;
}

interface KeyActions {
  palette: () => void;
  shortcuts: () => void;
  newBlank: () => void;
  showEditor: () => void;
}

function inTextField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || (el as HTMLElement).isContentEditable;
}

export function handleFrameKey(e: KeyboardEvent, s: KeyState, act: KeyActions): void {
  const key = e.key.toLowerCase();
  const ctrl = e.ctrlKey || e.metaKey;
  // The editor gives these their meaning; the webview's own must never run.
  if (ctrl && (key === "p" || key === "f" || key === "g")) e.preventDefault();
  if (s.paletteOpen || s.shortcutsOpen || document.querySelector(".modal-backdrop")) return;
  const done = () => e.preventDefault();
  if ((ctrl && key === "k") || (ctrl && e.shiftKey && key === "p")) {
    done();
    act.palette();
  } else if (key === "f1" || (e.key === "?" && !inTextField(document.activeElement))) {
    done();
    act.shortcuts();
  } else if (ctrl && key === "o") {
    done();
    void s.openWithDialog();
  } else if (ctrl && key === "n" && !e.shiftKey) {
    done();
    act.newBlank();
  } else if (ctrl && key === "tab" && s.store.docs.length > 0) {
    done();
    const docs = s.store.docs;
    const at = docs.findIndex((d) => d.id === s.store.activeId);
    const next = (at + (e.shiftKey ? -1 : 1) + docs.length) % docs.length;
    s.store.setActive(docs[at < 0 ? 0 : next].id);
    act.showEditor();
  } else if (ctrl && key === "w" && s.store.activeId && s.page === "editor") {
    done();
    s.store.requestClose(s.store.activeId);
  }
}
