// @vitest-environment jsdom
// The recent-colours list and the pickers over it, and the text toolbar's
// controls and its Match button's states.
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ColorPicker, FontSizePicker } from "../src/editor/objects/Pickers";
import {
  parseRecentColors,
  pushRecentColor,
  recentColors,
  recentColorsKey,
  reloadRecentColors,
  useRecentColors,
} from "../src/editor/objects/recentColors";
import { TextToolbar } from "../src/editor/objects/TextToolbar";
import { MemoryStorage } from "./support/memoryStorage";
import { textObj } from "./support/objects";

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
  reloadRecentColors();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("recent colours", () => {
  it("reads only colour strings, at most eight, and nothing from junk", () => {
    const many = ["#AAAAAA", 3, "red", "#bbbbbb", "#cccccc", "#dddddd", "#eeeeee", "#ffffff", "#111111", "#222222", "#333333"];
    expect(parseRecentColors(JSON.stringify(many))).toEqual([
      "#AAAAAA", "#bbbbbb", "#cccccc", "#dddddd", "#eeeeee", "#ffffff", "#111111", "#222222",
    ]);
    expect(parseRecentColors("{nope")).toEqual([]);
    expect(parseRecentColors('{"a": 1}')).toEqual([]);
    expect(parseRecentColors(null)).toEqual([]);
  });

  it("puts a new colour first in lower case, drops the oldest past eight, and ignores the first again", () => {
    const heard = vi.fn();
    function Probe() {
      heard(useRecentColors());
      return null;
    }
    render(<Probe />);
    for (let i = 1; i <= 8; i++) act(() => pushRecentColor(`#00000${i}`));
    act(() => pushRecentColor("#ABCDEF"));
    expect(recentColors()).toEqual(["#abcdef", "#000008", "#000007", "#000006", "#000005", "#000004", "#000003", "#000002"]);
    expect(JSON.parse(storage.values.get(recentColorsKey)!)).toEqual(recentColors());
    const calls = heard.mock.calls.length;
    act(() => pushRecentColor("#abcdef"));
    act(() => pushRecentColor("not a colour"));
    expect(heard.mock.calls.length).toBe(calls);
    // A broken storage keeps the list in memory.
    storage.broken = true;
    act(() => pushRecentColor("#123456"));
    expect(recentColors()[0]).toBe("#123456");
  });

  it("a picked swatch goes to the recent row; None is offered only when allowed", () => {
    const onChange = vi.fn();
    const { container, rerender } = render(<ColorPicker value="#e53935" onChange={onChange} allowNone />);
    expect(container.querySelector(".tc-swatch.on")?.getAttribute("title")).toBe("#e53935");
    fireEvent.click(container.querySelector('[title="#43a047"]')!);
    expect(onChange).toHaveBeenLastCalledWith("#43a047");
    expect(container.querySelector('[aria-label="Recent #43a047"]')).not.toBeNull();
    fireEvent.click(container.querySelector('[title="None"]')!);
    expect(onChange).toHaveBeenLastCalledWith(null);
    rerender(<ColorPicker value={null} onChange={onChange} />);
    expect(container.querySelector('[title="None"]')).toBeNull();
  });
});

describe("FontSizePicker", () => {
  it.each([
    [13, "Larger", 14],
    [96, "Larger", 97],
    [200, "Larger", 200],
    [6, "Smaller", 5],
    [4.5, "Smaller", 4],
  ])("from %d, %s gives %d", (value, button, out) => {
    const onChange = vi.fn();
    const { getByTitle } = render(<FontSizePicker value={value} onChange={onChange} />);
    fireEvent.click(getByTitle(button));
    expect(onChange).toHaveBeenCalledWith(out);
  });

  it("lists the steps with the current one marked", () => {
    const onChange = vi.fn();
    const { getByTitle, container } = render(<FontSizePicker value={12} onChange={onChange} />);
    fireEvent.click(getByTitle("Font size"));
    expect(container.querySelector(".size-list-item.on")?.textContent).toBe("12");
    fireEvent.click([...container.querySelectorAll(".size-list-item")].find((b) => b.textContent === "48")!);
    expect(onChange).toHaveBeenCalledWith(48);
    expect(container.querySelector(".size-list")).toBeNull();
  });
});

describe("TextToolbar", () => {
  const place = { left: 0, top: 0, below: false };

  it("turns its controls into style patches and keeps presses from the page", () => {
    const onStyle = vi.fn();
    const o = textObj("t", { bold: true, align: "center", fontFamily: "caveat" });
    const { getByTitle, container } = render(<TextToolbar o={o} {...place} onStyle={onStyle} onMatch={async () => true} />);
    fireEvent.click(getByTitle("Underline (Ctrl+U)"));
    expect(onStyle).toHaveBeenLastCalledWith({ underline: true });
    fireEvent.click(getByTitle("Align center (click to change)"));
    expect(onStyle).toHaveBeenLastCalledWith({ align: "right" });
    // Caveat has a bold face but no italic one.
    expect((getByTitle("Bold (Ctrl+B)") as HTMLButtonElement).disabled).toBe(false);
    expect((getByTitle("Italic (Ctrl+I)") as HTMLButtonElement).disabled).toBe(true);
    const down = new MouseEvent("pointerdown", { bubbles: true, cancelable: true });
    container.querySelector(".text-toolbar")!.dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);
  });

  it("shows no text nearby for a while when Match finds nothing", async () => {
    vi.useFakeTimers();
    let answer: (v: boolean) => void = () => {};
    const onMatch = () => new Promise<boolean>((resolve) => (answer = resolve));
    const { getByTitle } = render(<TextToolbar o={textObj("t")} {...place} onStyle={vi.fn()} onMatch={onMatch} />);
    const button = getByTitle("Match the size, color and style of the nearest text in the PDF") as HTMLButtonElement;
    fireEvent.click(button);
    expect(button.disabled).toBe(true);
    await act(async () => answer(false));
    expect(button.textContent).toBe("No text nearby");
    act(() => vi.advanceTimersByTime(1600));
    expect(button.textContent).toBe("Match");
    expect(button.disabled).toBe(false);
  });
});
