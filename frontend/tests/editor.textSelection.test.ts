// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { geometryOf } from "../src/model/geometry";
import {
  clearTextSelection,
  currentTextSelection,
  hasTextSelection,
  registerTextLayer,
} from "../src/editor/layers/textSelection";

// jsdom lays nothing out: ranges have no box of their own there.
beforeAll(() => {
  Range.prototype.getBoundingClientRect ??= () => new DOMRect(0, 0, 0, 0);
});

const removers: (() => void)[] = [];
afterEach(() => {
  clearTextSelection();
  removers.splice(0).forEach((r) => r());
  document.body.replaceChildren();
});

// A text layer as the renderer builds it: spans of text, line breaks, an end marker.
function layer(pageKey: string, html: string, itemOf?: (span: Element) => number | undefined) {
  const box = document.createElement("div");
  const el = document.createElement("div");
  el.className = "textLayer";
  el.innerHTML = html;
  const end = document.createElement("div");
  end.className = "endOfContent";
  el.append(end);
  box.append(el);
  document.body.append(box);
  removers.push(registerTextLayer(el, end, () => ({ pageKey, g: geometryOf(612, 792, 0), k: 1, box }), itemOf));
  return el;
}

function select(startNode: Node, startOffset: number, endNode: Node, endOffset: number) {
  const range = document.createRange();
  range.setStart(startNode, startOffset);
  range.setEnd(endNode, endOffset);
  const sel = document.getSelection()!;
  sel.removeAllRanges();
  sel.addRange(range);
}

const textOf = (el: Element, i: number) => el.querySelectorAll("span")[i]!.firstChild!;

describe("the selected text of the pages' text layers", () => {
  it("walks the layers in page order, with line breaks for BR, between pages, and without NUL", () => {
    const one = layer("p1", "<span>Hello wor\u0000ld</span><br><span>second line</span>");
    const two = layer("p2", "<span>Page two</span><br><span>end</span>");
    select(textOf(one, 0), 6, textOf(two, 1), 2);
    const selection = currentTextSelection();
    expect(selection?.pages.map((p) => [p.pageKey, p.text])).toEqual([
      ["p1", "world\nsecond line"],
      ["p2", "Page two\nen"],
    ]);
    expect(selection?.text).toBe("world\nsecond line\nPage two\nen");
    expect(hasTextSelection()).toBe(true);
  });

  it("names the stretch of each text item it covers, for marks placed from the glyphs", () => {
    // Items 0 and 2 have text; item 1 is marked content, which gets no span of its own.
    const el = layer("p1", '<span>ACCT 4711-0042</span><span class="markedContent"><span>BAL 12.00</span></span>', (span) =>
      span.textContent === "ACCT 4711-0042" ? 0 : span.textContent === "BAL 12.00" ? 2 : undefined,
    );
    select(textOf(el, 0), 5, el.querySelectorAll("span")[2]!.firstChild!, 3);
    expect(currentTextSelection()?.pages[0]!.items).toEqual([
      { item: 0, from: 5, to: 14 },
      { item: 2, from: 0, to: 3 },
    ]);
  });

  it("takes a piece of one span, and nothing outside the layers", () => {
    const one = layer("p1", "<span>abcdef</span>");
    select(textOf(one, 0), 1, textOf(one, 0), 4);
    expect(currentTextSelection()?.text).toBe("bcd");

    const outside = document.createElement("p");
    outside.textContent = "not page text";
    document.body.append(outside);
    select(outside.firstChild!, 0, outside.firstChild!, 3);
    expect(currentTextSelection()).toBeNull();
    expect(hasTextSelection()).toBe(false);
  });

  it("leaves out a page whose part of the selection is blank", () => {
    const one = layer("p1", "<span>text</span><br><span>   </span>");
    const two = layer("p2", "<span>more</span>");
    select(textOf(one, 1), 0, textOf(two, 0), 4);
    expect(currentTextSelection()?.pages.map((p) => p.pageKey)).toEqual(["p2"]);
  });

  it("puts the selected text on the clipboard, unless the user is typing in a field", () => {
    const one = layer("p1", "<span>copy me</span><br><span>and me</span>");
    select(textOf(one, 0), 0, textOf(one, 1), 6);
    const copy = () => {
      const setData = vi.fn();
      const e = new Event("copy", { cancelable: true });
      Object.defineProperty(e, "clipboardData", { value: { setData } });
      document.dispatchEvent(e);
      return { setData, cancelled: e.defaultPrevented };
    };
    const copied = copy();
    expect(copied.setData).toHaveBeenCalledWith("text/plain", "copy me\nand me");
    expect(copied.cancelled).toBe(true);

    const input = document.createElement("input");
    document.body.append(input);
    input.focus();
    const typed = copy();
    expect(typed.setData).not.toHaveBeenCalled();
    expect(typed.cancelled).toBe(false);
  });

  it("drops its listeners with the last layer", () => {
    const one = layer("p1", "<span>gone</span>");
    select(textOf(one, 0), 0, textOf(one, 0), 4);
    removers.splice(0).forEach((r) => r());
    const setData = vi.fn();
    const e = new Event("copy", { cancelable: true });
    Object.defineProperty(e, "clipboardData", { value: { setData } });
    document.dispatchEvent(e);
    expect(setData).not.toHaveBeenCalled();
    expect(currentTextSelection()).toBeNull();
  });
});

describe("the text layers while the user types in a field", () => {
  // Each write to a layer, even of the value it already has, restyles that
  // page's text: typing in the palette over an open document must not cause any.
  it("leaves layers at rest untouched by key releases and selection changes", async () => {
    const layers = [layer("p1", "<span>one</span>"), layer("p2", "<span>two</span>")];
    const input = document.createElement("input");
    document.body.append(input);
    input.focus();
    const records: MutationRecord[] = [];
    const watch = new MutationObserver((list) => records.push(...list));
    for (const el of layers) watch.observe(el, { subtree: true, childList: true, attributes: true });
    for (let i = 0; i < 3; i++) {
      input.value += "x";
      document.dispatchEvent(new KeyboardEvent("keyup", { key: "x" }));
      document.dispatchEvent(new Event("selectionchange"));
    }
    await Promise.resolve();
    records.push(...watch.takeRecords());
    watch.disconnect();
    expect(records.map((r) => `${r.type} ${r.attributeName ?? ""}`)).toEqual([]);
  });

  it("still puts a selecting layer back at rest on a key release", () => {
    const one = layer("p1", "<span>selected</span>");
    select(textOf(one, 0), 0, textOf(one, 0), 4);
    document.dispatchEvent(new Event("selectionchange"));
    expect(one.classList.contains("selecting")).toBe(true);
    expect(one.lastElementChild?.className).toBe("endOfContent");
    document.dispatchEvent(new KeyboardEvent("keyup", { key: "Shift" }));
    expect(one.classList.contains("selecting")).toBe(false);
    const end = one.querySelector(".endOfContent") as HTMLElement;
    expect([end.style.width, end.style.height, end.style.userSelect]).toEqual(["", "", ""]);
    expect(one.lastChild).toBe(end);
  });
});
