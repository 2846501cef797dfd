// @vitest-environment jsdom
// The action tables drive the window's key handler, the command palette and
// the shortcut list: every binding of every action is pressed here and must
// run that action and no other; every key text the palette or the list shows
// belongs to an action whose binding works.
import { afterEach, describe, expect, it, vi } from "vitest";

import {
  actionsOf,
  handleActionKey,
  holdKeys,
  keysHeld,
  keysReady,
  mountActions,
  replayHeldKeys,
  unmountActions,
  type Action,
  type ActionTable,
} from "../src/actions/actionTable";
import type { KeyBinding } from "../src/actions/keys";
import { paletteCommands } from "../src/actions/palette";
import { editorActions, type EditorActionContext } from "../src/editor/actions/editorActions";
import { appActions, type AppActionContext } from "../src/shell/appActions";
import { shortcutGroups, shortcutRows, tableActionIds } from "../src/shell/shortcuts";
import { clearClipboard, copySelection } from "../src/model/objectSelection";
import { fakeAppContext, fakeEditorContext, fakeFind } from "./support/actions";
import { page } from "./support/editorWorkspace";
import { rectObj } from "./support/objects";

// Ctrl+V takes the key only while the object clipboard holds something.
function putOnClipboard(): void {
  const doc = page("clip", [rectObj("c", 10, 10)]);
  copySelection(doc, { pageKey: "clip-p", ids: ["c"] });
}

// Contexts in which every action applies.
function appContext(): AppActionContext {
  return fakeAppContext({
    page: "editor",
    docs: [
      { id: "d1", title: "one.pdf" },
      { id: "d2", title: "two.pdf" },
    ],
    activeId: "d1",
    recent: [{ path: "/docs/r.pdf", name: "r.pdf", opened_at: 1, size: 10 }],
  });
}

function editorContext(over: Partial<EditorActionContext> = {}): EditorActionContext {
  // Open, so the keys that apply only to an open find bar are tried too.
  return fakeEditorContext({ pageCount: 3, find: fakeFind(true), ...over });
}

// Keys that two actions share, the state deciding which one takes it; each
// is pressed in the state where the later one applies.
const sharedKeys: Record<string, () => EditorActionContext> = {
  "ed.escape": () => fakeEditorContext({ pageCount: 3, thumbCount: 2 }),
  "ed.delete": () => fakeEditorContext({ pageCount: 3 }, [rectObj("r", 0, 0)]),
  "ed.nudge": () => fakeEditorContext({ pageCount: 3 }, [rectObj("r", 0, 0)]),
  "ed.copy": () => fakeEditorContext({ pageCount: 3 }, [rectObj("r", 0, 0)]),
  "ed.cut": () => fakeEditorContext({ pageCount: 3 }, [rectObj("r", 0, 0)]),
  "ed.duplicate": () => fakeEditorContext({ pageCount: 3 }, [rectObj("r", 0, 0)]),
};
const sharedPairs = [
  ["ed.findclose", "ed.escape"],
  ["ed.delete", "ed.delpages"],
];

// How key texts name a binding's key.
const keyNames: Record<string, string[]> = { arrowleft: ["left"], arrowright: ["right"], delete: ["del"], escape: ["esc"], arrowup: ["arrow"], arrowdown: ["arrow"] };
const namesKey = (text: string, key: string) =>
  [key, ...(keyNames[key] ?? [])].some((name) => text.toLowerCase().includes(name));

const tables: [ActionTable<never>, () => unknown][] = [
  [appActions as ActionTable<never>, appContext],
  [editorActions as ActionTable<never>, editorContext],
];

function press(b: KeyBinding): KeyboardEvent {
  const e = new KeyboardEvent("keydown", {
    key: b.key.length === 1 ? b.key : b.key[0]!.toUpperCase() + b.key.slice(1),
    ctrlKey: b.ctrl ?? false,
    shiftKey: b.shift ?? false,
    altKey: b.alt ?? false,
    cancelable: true,
  });
  handleActionKey(e);
  return e;
}

const allActions = (): Action<never>[] => tables.flatMap(([t]) => actionsOf(t));

afterEach(() => {
  unmountActions("app");
  unmountActions("editor");
  vi.restoreAllMocks();
});

describe("the action tables", () => {
  it("run each action by each of its bindings, and only that action", () => {
    putOnClipboard();
    const runs = new Map(
      allActions().map((a) => [a.id, a.runKey ? vi.spyOn(a as Required<Action<never>>, "runKey") : vi.spyOn(a, "run")]),
    );
    let pressed = 0;
    for (const action of allActions()) {
      for (const [table, context] of tables) mountActions(table, context() as never);
      const special = sharedKeys[action.id];
      if (special) mountActions(editorActions, special());
      for (const binding of action.bindings ?? []) {
        for (const spy of runs.values()) spy.mockClear();
        const e = press(binding);
        const ran = [...runs].filter(([, spy]) => spy.mock.calls.length > 0).map(([id]) => id);
        expect(ran, `${action.id} by ${JSON.stringify(binding)}`).toEqual([action.id]);
        expect(e.defaultPrevented, action.id).toBe(!action.keepDefault);
        pressed++;
      }
    }
    clearClipboard();
    expect(pressed).toBeGreaterThanOrEqual(15);
  });

  it("never bind one key press to two actions, but where the state picks one", () => {
    const seen = new Map<string, string>();
    const shared = (a: string, b: string) => sharedPairs.some(([x, y]) => (x === a && y === b) || (x === b && y === a));
    for (const action of allActions()) {
      for (const b of action.bindings ?? []) {
        for (const shift of b.shift === undefined ? [false, true] : [b.shift]) {
          for (const alt of b.alt === undefined ? [false, true] : [b.alt]) {
            const press = `${b.ctrl ? "ctrl+" : ""}${shift ? "shift+" : ""}${alt ? "alt+" : ""}${b.key}`;
            const before = seen.get(press);
            if (before === undefined || before === action.id) seen.set(press, action.id);
            else expect(shared(before, action.id), `${press} for ${action.id} and ${before}`).toBe(true);
          }
        }
      }
    }
  });

  it("show in the palette only keys that an action's binding answers", () => {
    for (const [table, context] of tables) mountActions(table, context() as never);
    const byId = new Map(allActions().map((a) => [a.id, a]));
    const withKeys = paletteCommands().filter((c) => c.keys !== undefined);
    expect(withKeys.map((c) => c.id)).toEqual(
      expect.arrayContaining(["app.open", "app.new", "app.shortcuts", "ed.save", "ed.zoomin", "ed.first"]),
    );
    for (const command of withKeys) {
      // A menu's row answers to the key of the action with the same key text.
      const action = byId.get(command.id) ?? allActions().find((a) => a.keys === command.keys);
      expect(action?.bindings?.length, command.id).toBeGreaterThan(0);
      const shown = action!.bindings!.filter((b) => namesKey(command.keys!, b.key));
      expect(shown.length, command.id).toBeGreaterThan(0);
      expect(command.keys!.includes("Ctrl"), command.id).toBe(shown[0]!.ctrl === true);
    }
  });

  it("list the frame's palette rows in their order, then the editor's", () => {
    mountActions(appActions, appContext());
    mountActions(editorActions, editorContext());
    const ids = paletteCommands().map((c) => c.id);
    expect(ids.slice(0, 2)).toEqual(["app.open", "app.new"]);
    expect(ids.slice(2, 7)).toEqual(["home", "editor", "tools", "signatures", "settings"].map((p) => `app.nav.${p}`));
    const at = (prefix: string) => ids.findIndex((id) => id.startsWith(prefix));
    expect(at("app.tool.")).toBeGreaterThan(at("app.nav."));
    expect(at("app.doc.")).toBeGreaterThan(at("app.tool."));
    expect(ids.slice(at("app.doc."), at("app.doc.") + 2)).toEqual(["app.doc.d1", "app.doc.d2"]);
    expect(at("app.recent.")).toBeGreaterThan(at("app.doc."));
    expect(ids.indexOf("app.shortcuts")).toBeGreaterThan(at("app.recent."));
    expect(at("ed.")).toBeGreaterThan(ids.indexOf("app.shortcuts"));
    // Keys-only actions have no row.
    expect(ids).not.toContain("app.palette");
    expect(ids).not.toContain("app.close");
  });

  it("leave a disabled action out of the palette and take its key without running it", () => {
    const c = editorContext({ busy: true });
    mountActions(editorActions, c);
    expect(paletteCommands().map((x) => x.id)).not.toContain("ed.save");
    const e = press({ key: "s", ctrl: true, shift: false });
    expect(e.defaultPrevented).toBe(true);
    expect(c.save).not.toHaveBeenCalled();
  });

  it("leave keys alone when the action doesn't apply or the focus types", () => {
    const c = { ...appContext(), docs: [], activeId: null, page: "home" as const };
    mountActions(appActions, c);
    mountActions(editorActions, editorContext());
    expect(press({ key: "tab", ctrl: true, shift: false }).defaultPrevented).toBe(false);
    expect(press({ key: "w", ctrl: true }).defaultPrevented).toBe(false);
    const input = document.createElement("input");
    document.body.appendChild(input);
    input.focus();
    // Home moves the caret in a field; Ctrl+S still saves from there.
    expect(press({ key: "home" }).defaultPrevented).toBe(false);
    expect(press({ key: "s", ctrl: true, shift: false }).defaultPrevented).toBe(true);
    input.remove();
  });
});

describe("the shortcut list", () => {
  it("names only actions with keys, and shows their keys", () => {
    const byId = new Map(allActions().map((a) => [a.id, a]));
    const gesture = /wheel|drag/i;
    for (const g of shortcutGroups()) {
      for (const row of g.rows) {
        for (const id of row.actions) {
          const action = byId.get(id)!;
          expect(action.bindings?.length, id).toBeGreaterThan(0);
          if (gesture.test(row.keys)) continue;
          expect(action.bindings!.some((b) => namesKey(row.keys, b.key)), `${id} in ${row.keys}`).toBe(true);
        }
      }
    }
  });

  it("lists the rows whose actions exist, in order, and the others once their actions arrive", () => {
    const shown = shortcutGroups();
    expect(shown[0]!.group).toBe("Everywhere");
    expect(shown[0]!.rows.map((r) => r.keys)).toEqual(shortcutRows[0]!.rows.map((r) => r.keys));
    expect(shown.flatMap((g) => g.rows.map((r) => r.description))).toEqual(
      expect.arrayContaining(["Save / Save as", "First / last page", "Zoom in / out"]),
    );
    // A row for an action not yet in a table stays out until the action arrives.
    const ids = tableActionIds();
    expect(shown.flatMap((g) => g.rows.map((r) => r.keys))).not.toContain("Ctrl+B / I / U");
    const withStyles = shortcutGroups(new Set([...ids, "ed.bold", "ed.italic", "ed.underline"]));
    expect(withStyles.find((g) => g.group === "Objects")!.rows.map((r) => r.keys)).toContain("Ctrl+B / I / U");
    expect(shortcutGroups(new Set()).length).toBe(0);
  });
});

describe("keys in a text editor, a field or a list", () => {
  // Where the focus may sit while the user types: the run editor, a page's field, the find box, a drop-down.
  const places: [string, () => HTMLElement][] = [
    ["a run editor", () => {
      const span = document.createElement("span");
      span.setAttribute("contenteditable", "plaintext-only");
      span.tabIndex = 0;
      return span;
    }],
    ["a text inside a run editor", () => {
      const outer = document.createElement("div");
      outer.setAttribute("contenteditable", "true");
      const inner = document.createElement("b");
      inner.tabIndex = 0;
      outer.appendChild(inner);
      return inner;
    }],
    ["a form field", () => document.createElement("input")],
    ["a text area", () => document.createElement("textarea")],
    ["a drop-down", () => document.createElement("select")],
  ];
  it.each(places)("in %s letters choose no tool, and Ctrl+A selects no pages", (_, make) => {
    const c = editorContext();
    mountActions(editorActions, c);
    const el = make();
    document.body.appendChild(el.closest("[contenteditable]") ?? el);
    el.focus();
    try {
      for (const key of ["t", "h", "v", "e"]) expect(press({ key }).defaultPrevented, key).toBe(false);
      expect(c.editor.setTool).not.toHaveBeenCalled();
      expect(press({ key: "a", ctrl: true }).defaultPrevented).toBe(false);
      expect(c.selectAllPages).not.toHaveBeenCalled();
      // Ctrl+F still finds.
      press({ key: "f", ctrl: true });
      expect(c.find.show).toHaveBeenCalled();
    } finally {
      (el.closest("[contenteditable]") ?? el).remove();
    }
  });
});

describe("keys pressed while a document opens", () => {
  it("are kept in order and run once its editor is up, the query typed into the find box", async () => {
    const release = holdKeys();
    // Nothing takes Ctrl+F or letters yet: the frame is up, the editor isn't.
    mountActions(appActions, { ...appContext(), docs: [], activeId: null, page: "home" });
    const early = [press({ key: "f", ctrl: true }), press({ key: "D" }), press({ key: "i" }), press({ key: "s" })];
    expect(early.map((e) => e.defaultPrevented)).toEqual([true, true, true, true]);
    expect(keysHeld()).toBe(true);
    const box = document.createElement("input");
    document.body.appendChild(box);
    const find = { ...fakeFind(false), show: vi.fn(() => requestAnimationFrame(() => box.focus())) };
    const c = editorContext({ find });
    mountActions(editorActions, c);
    // The editor is up while the opening still ends: nothing runs yet.
    const gone = keysReady();
    await replayHeldKeys();
    expect(find.show).not.toHaveBeenCalled();
    release(true);
    await vi.waitFor(() => expect(box.value).toBe("Dis"));
    expect(find.show).toHaveBeenCalledTimes(1);
    expect(c.editor.setTool).not.toHaveBeenCalled();
    expect(keysHeld()).toBe(false);
    gone();
    box.remove();
  });

  it("run as the tool keys they are when no field takes them, and go when nothing opened", async () => {
    let release = holdKeys();
    press({ key: "t" });
    release(true);
    const c = editorContext();
    mountActions(editorActions, c);
    await replayHeldKeys();
    expect(c.editor.setTool).toHaveBeenCalledWith("text");
    unmountActions("editor");
    release = holdKeys();
    press({ key: "f", ctrl: true });
    release(false);
    expect(keysHeld()).toBe(false);
    const later = editorContext();
    mountActions(editorActions, later);
    await replayHeldKeys();
    expect(later.find.show).not.toHaveBeenCalled();
  });

  it("pressed after the opening ended but before its editor is up, wait for that editor; one that never comes lets them go", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      holdKeys()(true);
      // The document is placed; its editor is still rendering.
      expect(press({ key: "f", ctrl: true }).defaultPrevented).toBe(true);
      expect(keysHeld()).toBe(true);
      const box = document.createElement("input");
      document.body.appendChild(box);
      const c = editorContext({ find: { ...fakeFind(false), show: vi.fn(() => box.focus()) } });
      mountActions(editorActions, c);
      const gone = keysReady();
      await vi.waitFor(() => expect(c.find.show).toHaveBeenCalledTimes(1));
      gone();
      unmountActions("editor");
      box.remove();

      holdKeys()(true);
      press({ key: "t" });
      vi.advanceTimersByTime(60_000);
      expect(keysHeld()).toBe(false);
      expect(press({ key: "t" }).defaultPrevented).toBe(false);
      const later = editorContext();
      mountActions(editorActions, later);
      keysReady()();
      await replayHeldKeys();
      expect(later.editor.setTool).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  it("are not kept while the focus types, nor while nothing opens", () => {
    expect(press({ key: "t" }).defaultPrevented).toBe(false);
    const release = holdKeys();
    const input = document.createElement("input");
    document.body.appendChild(input);
    input.focus();
    expect(press({ key: "t" }).defaultPrevented).toBe(false);
    input.remove();
    release(false);
    expect(keysHeld()).toBe(false);
  });
});
