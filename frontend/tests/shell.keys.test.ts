// @vitest-environment jsdom
// The frame's keys, through the window's one key handler and the frame's action table.
import { act, render } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { handleActionKey, mountActions, unmountActions } from "../src/actions/actionTable";
import { appActions, type PageId } from "../src/shell/appActions";
import { fakeAppContext } from "./support/actions";
import { Modal } from "../src/ui";

function setup(over: { docs?: string[]; active?: string | null; page?: PageId } = {}) {
  const c = fakeAppContext({
    page: over.page ?? "home",
    docs: (over.docs ?? []).map((id) => ({ id, title: id })),
    activeId: over.active ?? null,
  });
  mountActions(appActions, c);
  const press = (key: string, mods: KeyboardEventInit = {}) => {
    const e = new KeyboardEvent("keydown", { key, cancelable: true, ...mods });
    handleActionKey(e);
    return e;
  };
  return { c, press };
}

afterEach(() => {
  unmountActions("app");
  document.body.innerHTML = "";
});

describe("frame keys", () => {
  it("open the palette, the list, the chooser and the blank dialog", () => {
    const s = setup();
    const cases: [string, KeyboardEventInit, () => unknown][] = [
      ["k", { ctrlKey: true }, () => s.c.showPalette],
      ["K", { ctrlKey: true, shiftKey: true }, () => s.c.showPalette],
      ["P", { ctrlKey: true, shiftKey: true }, () => s.c.showPalette],
      ["F1", {}, () => s.c.showShortcuts],
      ["?", {}, () => s.c.showShortcuts],
      ["o", { ctrlKey: true }, () => s.c.openWithDialog],
      ["O", { ctrlKey: true, shiftKey: true }, () => s.c.openWithDialog],
      ["n", { ctrlKey: true }, () => s.c.showNewBlank],
    ];
    for (const [key, mods, target] of cases) {
      vi.clearAllMocks();
      const e = s.press(key, mods);
      expect(target(), key).toHaveBeenCalledTimes(1);
      expect(e.defaultPrevented, key).toBe(true);
    }
    vi.clearAllMocks();
    s.press("n", { ctrlKey: true, shiftKey: true });
    expect(s.c.showNewBlank).not.toHaveBeenCalled();
  });

  it("types ? into a text field but still takes F1 there", () => {
    const s = setup();
    const input = document.createElement("input");
    document.body.appendChild(input);
    input.focus();
    expect(s.press("?").defaultPrevented).toBe(false);
    expect(s.c.showShortcuts).not.toHaveBeenCalled();
    s.press("F1");
    expect(s.c.showShortcuts).toHaveBeenCalledTimes(1);
  });

  it("does nothing under a dialog but still keeps Ctrl+P from the webview", () => {
    const s = setup();
    const view = render(createElement(Modal, { title: "Any dialog", onCancel: () => {} }));
    s.press("k", { ctrlKey: true });
    s.press("o", { ctrlKey: true });
    s.press("n", { ctrlKey: true });
    expect(s.c.showPalette).not.toHaveBeenCalled();
    expect(s.c.openWithDialog).not.toHaveBeenCalled();
    expect(s.c.showNewBlank).not.toHaveBeenCalled();
    expect(s.press("p", { ctrlKey: true }).defaultPrevented).toBe(true);
    // The dialog gone, the keys work again.
    act(() => view.unmount());
    s.press("k", { ctrlKey: true });
    expect(s.c.showPalette).toHaveBeenCalledTimes(1);
  });

  it("cycles documents with wrap-round and closes only in the editor", () => {
    const s = setup({ docs: ["a", "b", "c"], active: "a", page: "home" });
    s.press("Tab", { ctrlKey: true, shiftKey: true });
    expect(s.c.setActive).toHaveBeenLastCalledWith("c");
    s.press("Tab", { ctrlKey: true });
    expect(s.c.setActive).toHaveBeenLastCalledWith("b");
    expect(s.c.showPage).toHaveBeenCalledTimes(2);
    expect(s.c.showPage).toHaveBeenLastCalledWith("editor");
    s.press("w", { ctrlKey: true });
    expect(s.c.requestClose).not.toHaveBeenCalled();
    unmountActions("app");
    const e = setup({ docs: ["a"], active: "a", page: "editor" });
    e.press("w", { ctrlKey: true });
    expect(e.c.requestClose).toHaveBeenCalledWith("a");
    unmountActions("app");
    const none = setup();
    expect(none.press("Tab", { ctrlKey: true }).defaultPrevented).toBe(false);
  });
});
