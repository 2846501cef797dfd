// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";

import { handleFrameKey } from "../src/shell/App";
import type { DocsStore } from "../src/core/docsStore";

function setup(over: { docs?: string[]; active?: string | null; page?: "home" | "editor"; palette?: boolean } = {}) {
  const docs = (over.docs ?? []).map((id) => ({ id }));
  const store = {
    docs,
    activeId: over.active ?? null,
    setActive: vi.fn(),
    requestClose: vi.fn(),
  } as unknown as DocsStore;
  const act = { palette: vi.fn(), shortcuts: vi.fn(), newBlank: vi.fn(), showEditor: vi.fn() };
  const openWithDialog = vi.fn(async () => {});
  const state = { store, page: over.page ?? "home", paletteOpen: !!over.palette, shortcutsOpen: false, openWithDialog };
  const press = (key: string, mods: KeyboardEventInit = {}) => {
    const e = new KeyboardEvent("keydown", { key, cancelable: true, ...mods });
    handleFrameKey(e, state, act);
    return e;
  };
  return { store, act, openWithDialog, press };
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("frame keys", () => {
  it("open the palette, the list, the chooser and the blank dialog", () => {
    const s = setup();
    const cases: [string, KeyboardEventInit, () => unknown][] = [
      ["k", { ctrlKey: true }, () => s.act.palette],
      ["P", { ctrlKey: true, shiftKey: true }, () => s.act.palette],
      ["F1", {}, () => s.act.shortcuts],
      ["?", {}, () => s.act.shortcuts],
      ["o", { ctrlKey: true }, () => s.openWithDialog],
      ["n", { ctrlKey: true }, () => s.act.newBlank],
    ];
    for (const [key, mods, target] of cases) {
      vi.clearAllMocks();
      const e = s.press(key, mods);
      expect(target(), key).toHaveBeenCalledTimes(1);
      expect(e.defaultPrevented, key).toBe(true);
    }
    vi.clearAllMocks();
    s.press("n", { ctrlKey: true, shiftKey: true });
    expect(s.act.newBlank).not.toHaveBeenCalled();
  });

  it("types ? into a text field but still takes F1 there", () => {
    const s = setup();
    const input = document.createElement("input");
    document.body.appendChild(input);
    input.focus();
    expect(s.press("?").defaultPrevented).toBe(false);
    s.press("F1");
    expect(s.act.shortcuts).toHaveBeenCalledTimes(1);
  });

  it("does nothing under a dialog but still keeps Ctrl+P from the webview", () => {
    const s = setup();
    const backdrop = document.createElement("div");
    backdrop.className = "modal-backdrop";
    document.body.appendChild(backdrop);
    s.press("k", { ctrlKey: true });
    s.press("o", { ctrlKey: true });
    s.press("n", { ctrlKey: true });
    expect(s.act.palette).not.toHaveBeenCalled();
    expect(s.openWithDialog).not.toHaveBeenCalled();
    expect(s.act.newBlank).not.toHaveBeenCalled();
    expect(s.press("p", { ctrlKey: true }).defaultPrevented).toBe(true);
  });

  it("cycles documents with wrap-round and closes only in the editor", () => {
    const s = setup({ docs: ["a", "b", "c"], active: "a", page: "home" });
    s.press("Tab", { ctrlKey: true, shiftKey: true });
    expect(s.store.setActive).toHaveBeenLastCalledWith("c");
    s.press("Tab", { ctrlKey: true });
    expect(s.store.setActive).toHaveBeenLastCalledWith("b");
    expect(s.act.showEditor).toHaveBeenCalledTimes(2);
    s.press("w", { ctrlKey: true });
    expect(s.store.requestClose).not.toHaveBeenCalled();
    const e = setup({ docs: ["a"], active: "a", page: "editor" });
    e.press("w", { ctrlKey: true });
    expect(e.store.requestClose).toHaveBeenCalledWith("a");
    const none = setup();
    expect(none.press("Tab", { ctrlKey: true }).defaultPrevented).toBe(false);
  });
});
