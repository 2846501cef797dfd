// The frame's actions: the keys that work everywhere and the frame's palette
// rows, in the palette's order. The frame mounts the table with its current
// state (`AppActionContext`) on every render.

import type { ActionTable } from "../actions/actionTable";
import type { RecentFile } from "../core/host";
import { toolTabs, type ToolTabId } from "../tools/toolTabs";

export const navItems = [
  { id: "home", label: "Home" },
  { id: "editor", label: "Editor" },
  { id: "tools", label: "Tools" },
  { id: "signatures", label: "Signatures" },
  { id: "settings", label: "Settings" },
] as const;

export type PageId = (typeof navItems)[number]["id"];

export interface AppActionContext {
  page: PageId;
  docs: readonly { id: string; title: string }[];
  activeId: string | null;
  recent: readonly RecentFile[];
  showPage: (page: PageId) => void;
  showTool: (id: ToolTabId) => void;
  showPalette: () => void;
  showShortcuts: () => void;
  showNewBlank: () => void;
  openWithDialog: () => void;
  openAndShow: (paths: string[]) => void;
  setActive: (id: string) => void;
  requestClose: (id: string) => void;
}

function cycleDocument(c: AppActionContext, step: 1 | -1): void {
  const at = c.docs.findIndex((d) => d.id === c.activeId);
  const next = at < 0 ? 0 : (at + step + c.docs.length) % c.docs.length;
  c.setActive(c.docs[next]!.id);
  c.showPage("editor");
}

export const appActions: ActionTable<AppActionContext> = {
  owner: "app",
  entries: [
    {
      id: "app.palette",
      label: "Command palette",
      group: "Help",
      palette: false,
      bindings: [
        { key: "k", ctrl: true },
        { key: "p", ctrl: true, shift: true },
      ],
      run: (c) => c.showPalette(),
    },
    {
      id: "app.open",
      label: "Open files…",
      group: "File",
      keys: "Ctrl+O",
      bindings: [{ key: "o", ctrl: true }],
      run: (c) => c.openWithDialog(),
    },
    {
      id: "app.new",
      label: "New blank PDF…",
      group: "File",
      keys: "Ctrl+N",
      keywords: "create empty document",
      bindings: [{ key: "n", ctrl: true, shift: false }],
      run: (c) => c.showNewBlank(),
    },
    {
      family: "app.nav",
      commands: (c) =>
        navItems.map((n) => ({ id: `app.nav.${n.id}`, label: `Go to ${n.label}`, group: "App", run: () => c.showPage(n.id) })),
    },
    {
      family: "app.tool",
      commands: (c) =>
        toolTabs.map((t) => ({
          id: `app.tool.${t.id}`,
          label: t.label,
          group: "Tools",
          keywords: "convert tool",
          run: () => c.showTool(t.id),
        })),
    },
    {
      family: "app.doc",
      commands: (c) =>
        c.docs.map((d) => ({
          id: `app.doc.${d.id}`,
          label: `Switch to ${d.title}`,
          group: "Documents",
          run: () => {
            c.setActive(d.id);
            c.showPage("editor");
          },
        })),
    },
    {
      family: "app.recent",
      commands: (c) =>
        c.recent.map((r) => ({
          id: `app.recent.${r.path}`,
          label: `Open ${r.name}`,
          group: "Recent",
          keywords: r.path,
          run: () => c.openAndShow([r.path]),
        })),
    },
    {
      id: "app.shortcuts",
      label: "Keyboard shortcuts",
      group: "Help",
      keys: "F1",
      // "?" types itself in a text field; F1 works there too.
      bindings: [{ key: "f1" }, { key: "?", typing: false }],
      run: (c) => c.showShortcuts(),
    },
    {
      id: "app.nextdoc",
      label: "Next document",
      group: "Documents",
      palette: false,
      bindings: [{ key: "tab", ctrl: true, shift: false }],
      when: (c) => c.docs.length > 0,
      run: (c) => cycleDocument(c, 1),
    },
    {
      id: "app.prevdoc",
      label: "Previous document",
      group: "Documents",
      palette: false,
      bindings: [{ key: "tab", ctrl: true, shift: true }],
      when: (c) => c.docs.length > 0,
      run: (c) => cycleDocument(c, -1),
    },
    {
      id: "app.close",
      label: "Close document",
      group: "Documents",
      palette: false,
      bindings: [{ key: "w", ctrl: true }],
      when: (c) => c.activeId !== null && c.page === "editor",
      run: (c) => c.requestClose(c.activeId!),
    },
  ],
};
