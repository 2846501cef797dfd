// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  ContextMenu,
  Icon,
  IconButton,
  iconCode,
  icons,
  Modal,
  ProgressBar,
  SegmentedControl,
  Slider,
  Switch,
} from "../src/ui";
import type { ContextMenuItem, IconName } from "../src/ui";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

afterEach(cleanup);

describe("ContextMenu", () => {
  function openMenu(items: ContextMenuItem[], x = 100, y = 100) {
    const onClose = vi.fn();
    const utils = render(<ContextMenu x={x} y={y} items={items} onClose={onClose} />);
    return { onClose, menu: screen.getByRole("menu"), ...utils };
  }

  it("moves left and up to stay 8 px inside the window", () => {
    const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      width: 220,
      height: 120,
    } as DOMRect);
    try {
      const { menu, rerender, onClose } = openMenu([{ label: "Copy", onClick: () => {} }], window.innerWidth - 10, 50);
      expect(menu.style.left).toBe(`${window.innerWidth - 220 - 8}px`);
      expect(menu.style.top).toBe("50px");
      rerender(<ContextMenu x={30} y={window.innerHeight - 5} items={[]} onClose={onClose} />);
      expect(menu.style.left).toBe("30px");
      expect(menu.style.top).toBe(`${window.innerHeight - 120 - 8}px`);
    } finally {
      rect.mockRestore();
    }
  });

  it.each([
    ["a wheel movement", () => fireEvent.wheel(window)],
    ["the window losing focus", () => fireEvent.blur(window)],
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" })],
    ["a press outside", () => fireEvent.mouseDown(document.body)],
  ])("closes on %s", (_name, act) => {
    const { onClose } = openMenu([{ label: "Copy", onClick: () => {} }]);
    act();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a press inside or on a disabled item leaves it open and does nothing", () => {
    const onClick = vi.fn();
    const { onClose } = openMenu([{ label: "Paste", onClick, disabled: true }]);
    const item = screen.getByRole("menuitem", { name: "Paste" });
    fireEvent.mouseDown(item);
    fireEvent.click(item);
    expect(onClick).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("an item click closes first, then runs the item", () => {
    const order: string[] = [];
    const onClose = vi.fn(() => order.push("close"));
    render(<ContextMenu x={0} y={0} items={[{ label: "Delete", danger: true, onClick: () => order.push("run") }]} onClose={onClose} />);
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    expect(order).toEqual(["close", "run"]);
  });

  it("checked items show the check glyph, unchecked a spacer, others nothing; a right click opens nothing", () => {
    const { menu } = openMenu([
      { label: "On", checked: true, onClick: () => {} },
      { label: "Off", checked: false, onClick: () => {} },
      "sep",
      { label: "Plain", hint: "Ctrl+P", onClick: () => {} },
    ]);
    const [on, off, plain] = Array.from(menu.querySelectorAll("button"));
    expect(on.querySelector("svg.context-check")?.getAttribute("data-glyph")).toBe("E73E");
    expect(off.querySelector("span.context-check")).not.toBeNull();
    expect(off.querySelector("svg")).toBeNull();
    expect(plain.querySelector(".context-check")).toBeNull();
    expect(plain.textContent).toContain("Ctrl+P");
    expect(menu.querySelectorAll("[role=separator]")).toHaveLength(1);
    const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    on.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(true);
  });
});

describe("Modal", () => {
  // Two dialogs, the second opened from the first, each closing itself.
  function TwoDialogs({ log }: { log: string[] }) {
    const [outer, setOuter] = useState(true);
    const [inner, setInner] = useState(true);
    return (
      <>
        {outer && (
          <Modal title="Outer" onCancel={() => (log.push("outer"), setOuter(false))}>
            {inner && (
              <Modal title="Inner" onCancel={() => (log.push("inner"), setInner(false))}>
                <input aria-label="field" />
              </Modal>
            )}
          </Modal>
        )}
      </>
    );
  }

  it("Escape cancels only the topmost dialog and never reaches the page", () => {
    const log: string[] = [];
    const pageKeys = vi.fn();
    document.addEventListener("keydown", pageKeys);
    render(<TwoDialogs log={log} />);
    expect(screen.getAllByRole("dialog")).toHaveLength(2);
    act(() => void fireEvent.keyDown(screen.getByLabelText("field"), { key: "Escape" }));
    expect(log).toEqual(["inner"]);
    act(() => void fireEvent.keyDown(document.body, { key: "Escape" }));
    expect(log).toEqual(["inner", "outer"]);
    expect(pageKeys).not.toHaveBeenCalled();
    // With no dialog left, Escape is the page's again.
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(pageKeys).toHaveBeenCalledTimes(1);
    document.removeEventListener("keydown", pageKeys);
  });

  it("a press on the backdrop cancels only the topmost dialog; a press in the card does not", () => {
    const log: string[] = [];
    render(<TwoDialogs log={log} />);
    // Opening order is document order, so the inner dialog also paints on top.
    const [outerBackdrop, innerBackdrop] = Array.from(document.querySelectorAll(".modal-backdrop"));
    expect(outerBackdrop.querySelector(".modal-title")!.textContent).toBe("Outer");
    fireEvent.mouseDown(screen.getByRole("dialog", { name: "Inner" }));
    fireEvent.mouseDown(outerBackdrop);
    expect(log).toEqual([]);
    act(() => void fireEvent.mouseDown(innerBackdrop));
    expect(log).toEqual(["inner"]);
    act(() => void fireEvent.mouseDown(document.querySelector(".modal-backdrop")!));
    expect(log).toEqual(["inner", "outer"]);
  });

  it("Escape with a context menu open over a dialog closes only the menu", () => {
    const onCancel = vi.fn();
    const onClose = vi.fn();
    const { rerender } = render(
      <Modal title="Pages" onCancel={onCancel}>
        <ContextMenu x={5} y={5} items={[{ label: "Rotate", onClick: () => {} }]} onClose={onClose} />
      </Modal>,
    );
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect([onClose.mock.calls.length, onCancel.mock.calls.length]).toEqual([1, 0]);
    rerender(<Modal title="Pages" onCancel={onCancel} />);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("is a named modal dialog with its actions in a toolbar", () => {
    render(
      <Modal title="Save changes?" cancel={false} primary={{ label: "Save", onClick: () => {} }} onCancel={() => {}}>
        body
      </Modal>,
    );
    const dialog = screen.getByRole("dialog", { name: "Save changes?" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(screen.getByRole("toolbar").textContent).toBe("Save");
  });
});

describe("small controls", () => {
  it("Switch reports the opposite value and ignores clicks when disabled", () => {
    const onChange = vi.fn();
    const { rerender } = render(<Switch checked={false} onChange={onChange} label="Night mode" />);
    const sw = screen.getByRole("button", { name: "Night mode" });
    expect(sw.className).toBe("switch");
    expect(sw.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(sw);
    expect(onChange).toHaveBeenLastCalledWith(true);
    rerender(<Switch checked onChange={onChange} label="Night mode" disabled />);
    expect(sw.className).toBe("switch on");
    fireEvent.click(sw);
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("SegmentedControl marks the matching option only", () => {
    const onChange = vi.fn();
    const options = [
      { value: 15, label: "15 s" },
      { value: 30, label: "30 s" },
    ];
    const { rerender } = render(<SegmentedControl value={30} options={options} onChange={onChange} />);
    expect(screen.getByRole("button", { name: "30 s" }).className).toBe("active");
    fireEvent.click(screen.getByRole("button", { name: "15 s" }));
    expect(onChange).toHaveBeenCalledWith(15);
    rerender(<SegmentedControl value={99} options={options} onChange={onChange} />);
    expect(document.querySelectorAll(".segmented .active")).toHaveLength(0);
  });

  it("Slider gives numbers and shows the formatted value", () => {
    const onChange = vi.fn();
    render(<Slider value={0.5} min={0} max={1} step={0.1} onChange={onChange} format={(v) => `${v * 100}%`} label="Opacity" />);
    fireEvent.change(screen.getByRole("slider", { name: "Opacity" }), { target: { value: "0.7" } });
    expect(onChange).toHaveBeenCalledWith(0.7);
    expect(document.querySelector(".range-value")!.textContent).toBe("50%");
  });

  it.each([
    [1.7, "100%"],
    [-0.2, "0%"],
    [0.333, "33%"],
    [Number.NaN, "0%"],
  ])("ProgressBar %d fills %s", (value, width) => {
    render(<ProgressBar value={value} />);
    const fill = document.querySelector<HTMLElement>(".progress-fill")!;
    expect(fill.style.width).toBe(width);
    expect(document.querySelector(".progress.indeterminate")).toBeNull();
  });

  it("ProgressBar without a value slides", () => {
    render(<ProgressBar value={null} label="Working" />);
    expect(document.querySelector(".progress.indeterminate .progress-fill")).not.toBeNull();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBeNull();
  });

  it("IconButton is named by its title and shows its named icon", () => {
    const onClick = vi.fn();
    render(<IconButton icon="delete" title="Delete page" onClick={onClick} className="danger" />);
    const btn = screen.getByRole("button", { name: "Delete page" });
    expect(btn.className).toContain("danger");
    expect(btn.querySelector("svg")?.getAttribute("data-glyph")).toBe("E74D");
    fireEvent.click(btn);
    expect(onClick).toHaveBeenCalled();
  });
});

describe("Icon", () => {
  it("draws every glyph of the set, given as number or character", () => {
    const codes = Object.keys(icons).map(Number);
    expect(codes.length).toBeGreaterThan(40);
    const names = new Set<string>();
    for (const code of codes) {
      const { container, unmount } = render(<Icon glyph={String.fromCodePoint(code)} />);
      const path = container.querySelector("svg path");
      expect(path?.getAttribute("d"), code.toString(16)).toMatch(/^M/);
      names.add(icons[code].name);
      unmount();
    }
    expect(names.size).toBe(codes.length);
  });

  it("draws a named icon as its code point", () => {
    for (const [code, shape] of Object.entries(icons)) {
      const byName = render(<Icon name={shape.name as IconName} />);
      expect(byName.container.querySelector("svg")?.getAttribute("data-glyph")).toBe(Number(code).toString(16).toUpperCase());
      byName.unmount();
      expect(iconCode(shape.name as IconName)).toBe(Number(code));
    }
  });

  // Components and the data tables that feed them (a tool list, a row's
  // actions) name their icons; only the icon set, and the icon that draws
  // from it, know the code points.
  it("no source outside the icon set spells an icon's code point", () => {
    const codes = new Set(Object.keys(icons).map(Number));
    // A hex number, a \u escape or the character itself.
    const spelled = (source: string) => [
      ...[...source.matchAll(/\b0x([0-9a-f]+)\b|\\u\{([0-9a-f]+)\}|\\u([0-9a-f]{4})/gi)].map((m) => parseInt(m[1] ?? m[2] ?? m[3], 16)),
      ...[...source].map((ch) => ch.codePointAt(0)!),
    ].filter((c) => codes.has(c));
    expect(spelled(`{ label: "Remove", glyph: 0xE8BB }`)).toEqual([0xe8bb]);
    expect(spelled(`const close = "\\ue8bb";`)).toEqual([0xe8bb]);
    // The character itself, pasted in.
    expect(spelled(`<Icon glyph="\u{e8bb}" />`)).toEqual([0xe8bb]);
    expect(spelled(`{ icon: "close", mask: 0xff }`)).toEqual([]);
    // jsdom gives import.meta an http address: the tests run from the front end's folder.
    const srcDir = join(process.cwd(), "src");
    const files = readdirSync(srcDir, { recursive: true, encoding: "utf8" }).filter(
      (f) => /\.tsx?$/.test(f) && f !== join("ui", "icons.ts") && f !== join("ui", "Icon.tsx"),
    );
    expect(files.length).toBeGreaterThan(5);
    for (const file of files) expect(spelled(readFileSync(join(srcDir, file), "utf8")), file).toEqual([]);
  });

  it("an unknown glyph gives an empty icon of the same size", () => {
    const { container } = render(<Icon glyph={0xe000} size={20} />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("width")).toBe("20");
    expect(svg.querySelector("path")).toBeNull();
  });
});
