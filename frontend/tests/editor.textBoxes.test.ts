import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../src/core/renderer/fonts", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/core/renderer/fonts")>();
  return { ...real, loadFontBytes: vi.fn() };
});

import { loadFontBytes } from "../src/core/renderer/fonts";
import type { TextObject } from "../src/model/records";
import { pageGeometry } from "../src/model/model";
import { newTextObject, placeTextBox, textEditEnd } from "../src/editor/objects/textBoxEdit";
import {
  fontMetricsNow,
  fontWeightStyle,
  loadFontMetrics,
  measureTextBox,
  metricsListeners,
  textBoxEditorStyle,
  textBoxMetrics,
} from "../src/editor/objects/textBoxes";
import { defaultToolStyle } from "../src/editor/objects/toolStyle";
import { pageOverlays } from "../src/model/editCommands";
import { blankPage, deepFreeze, makeDoc } from "./support/docs";
import { textObj } from "./support/objects";
import { loadFontMetricsLib } from "../src/editor/objects/fontMetricsReady";

// The editor has its font metrics in before any layer that measures shows.
await loadFontMetricsLib();

const lato = new Uint8Array(
  readFileSync(new URL("../node_modules/@expo-google-fonts/lato/400Regular/Lato_400Regular.ttf", import.meta.url)),
);

afterEach(() => vi.mocked(loadFontBytes).mockReset());

describe("the end of a text box's edit", () => {
  const stored = textObj("old", { text: "Before" });
  const locked = textObj("lk", { text: "Fixed", locked: true });
  const doc = () => deepFreeze(makeDoc([blankPage("P")], { overlays: { P: [stored, locked] } }));
  // The draft as it stands now: a style change made while typing is in it.
  const draft = textObj("new", { text: "", fontSize: 20, height: 1 });
  const cases: {
    name: string;
    edited: TextObject;
    text: string;
    withDraft?: boolean;
    label: string | null;
    clears: boolean;
    after: string[];
  }[] = [
    { name: "new text is added", edited: { ...draft, fontSize: 14 }, text: "Hi\nthere", withDraft: true, label: "Add text", clears: false, after: ["old:Before", "lk:Fixed", "new:Hi\nthere"] },
    { name: "a blank draft adds nothing", edited: draft, text: "  \n ", withDraft: true, label: null, clears: true, after: ["old:Before", "lk:Fixed"] },
    { name: "changed text is updated", edited: stored, text: "After", label: "Edit text", clears: false, after: ["old:After", "lk:Fixed"] },
    { name: "emptied text deletes the box", edited: stored, text: " ", label: "Delete object", clears: true, after: ["lk:Fixed"] },
    { name: "an emptied locked box stays", edited: locked, text: "", label: "Delete object", clears: true, after: ["old:Before", "lk:Fixed"] },
    { name: "unchanged text does nothing", edited: stored, text: "Before", label: null, clears: false, after: ["old:Before", "lk:Fixed"] },
    { name: "a box that is gone does nothing", edited: textObj("gone"), text: "x", label: null, clears: false, after: ["old:Before", "lk:Fixed"] },
  ];
  it.each(cases)("$name", ({ edited, text, withDraft, label, clears, after }) => {
    const d = doc();
    const end = textEditEnd(d, "P", withDraft ? draft : null, edited, text);
    expect(end.command?.label ?? null).toBe(label);
    expect(end.clearSelection).toBe(clears);
    const next = end.command ? end.command.apply(d) : d;
    expect(pageOverlays(next, "P").map((o) => `${o.id}:${o.kind === "text" ? o.text : ""}`)).toEqual(after);
  });

  it("adds the draft's current style, fitted to its two lines", () => {
    const end = textEditEnd(doc(), "P", draft, { ...draft, fontSize: 14 }, "Hi\nthere");
    const added = pageOverlays(end.command!.apply(doc()), "P").at(-1) as TextObject;
    expect(added.fontSize).toBe(20);
    // Two lines of 20 x 1.2 plus padding 2 on each side.
    expect(added.height).toBeCloseTo(52, 9);
  });
});

describe("placing a new text box", () => {
  const g = pageGeometry(makeDoc([blankPage("P")]), blankPage("P"));
  const base = newTextObject("ov-1", { ...defaultToolStyle });

  it("puts the first line's middle left end at a click", () => {
    const o = placeTextBox(base, g, { x: 100, y: 200 }, { x: 101, y: 200 }, false);
    const L = measureTextBox(o);
    expect(o.width).toBe(200);
    expect(o.x + L.inset).toBeCloseTo(100, 9);
    expect(o.y + L.inset + L.lineBox / 2).toBeCloseTo(200, 9);
    expect(o.height).toBeCloseTo(20.8, 9);
  });

  it("narrows near the right edge, and moves left only past 60 units", () => {
    expect(placeTextBox(base, g, { x: 500, y: 10 }, { x: 500, y: 10 }, false).width).toBeCloseTo(612 - 498 - 6, 9);
    const edge = placeTextBox(base, g, { x: 600, y: 10 }, { x: 600, y: 10 }, false);
    expect([edge.width, edge.x]).toEqual([60, 552]);
  });

  it("takes a drag's width and its upper left corner, not its height", () => {
    const o = placeTextBox(base, g, { x: 300, y: 300 }, { x: 100, y: 400 }, true);
    expect([o.x, o.y, o.width]).toEqual([100, 300, 200]);
    expect(o.height).toBeCloseTo(20.8, 9);
  });

  it("stands upright on a turned page", () => {
    const turned = blankPage("T", 612, 792, 90);
    const gt = pageGeometry(makeDoc([turned]), turned);
    expect(placeTextBox(base, gt, { x: 100, y: 100 }, { x: 100, y: 100 }, false).rotation).toBe(270);
  });
});

describe("font metrics on the page", () => {
  it("answers the standard families at once", () => {
    const m = fontMetricsNow("times", true, false)!;
    expect(m.advance("W")).toBeCloseTo(1, 3);
    expect(loadFontBytes).not.toHaveBeenCalled();
  });

  it("measures with Helvetica until a served face arrives, then with the face, telling every listener once", async () => {
    let resolve!: (b: Uint8Array) => void;
    vi.mocked(loadFontBytes).mockReturnValue(new Promise((r) => (resolve = r)));
    const listener = vi.fn();
    metricsListeners.add(listener);
    const o = textObj("t", { fontFamily: "lato", text: "Wide words in a box" });
    const helvetica = measureTextBox({ ...o, fontFamily: "helvetica" }).lines[0]!.width;
    expect(textBoxMetrics(o)).toBe(textBoxMetrics({ ...o, fontFamily: "helvetica" }));
    const second = loadFontMetrics("lato", false, false);
    expect(loadFontBytes).toHaveBeenCalledTimes(1);
    resolve(lato);
    await second;
    metricsListeners.delete(listener);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(measureTextBox(o).lines[0]!.width).not.toBeCloseTo(helvetica, 1);
    expect(fontMetricsNow("lato", false, false)).toBe(await second);
  });

  it("tries a failed load again on the next request", async () => {
    vi.mocked(loadFontBytes).mockRejectedValueOnce(new Error("offline")).mockResolvedValueOnce(lato);
    await expect(loadFontMetrics("roboto", false, true)).rejects.toThrow("offline");
    await expect(loadFontMetrics("roboto", false, true)).resolves.toBeTruthy();
    expect(loadFontBytes).toHaveBeenCalledTimes(2);
  });
});

describe("text box CSS", () => {
  it.each([
    ["greatvibes", true, false, 400, "normal"],
    ["caveat", true, true, 700, "normal"],
    ["lora", true, true, 700, "italic"],
    ["helvetica", false, true, 400, "italic"],
  ] as const)("%s bold=%s italic=%s shows weight %d, style %s", (fontFamily, bold, italic, weight, style) => {
    expect(fontWeightStyle({ fontFamily, bold, italic })).toEqual({ fontWeight: weight, fontStyle: style });
  });

  it("scales the editor by k and leaves the fill to the stylesheet without a background", () => {
    const css = textBoxEditorStyle(textObj("t", { underline: true, strike: true, border: "#ff0000", borderWidth: 2, letterSpacing: 1 }), 2);
    expect(css).toMatchObject({
      fontSize: "28px",
      padding: "4px",
      letterSpacing: "2px",
      border: "4px solid #ff0000",
      textDecoration: "underline line-through",
      lineHeight: 1.2,
    });
    expect(css.background).toBeUndefined();
    expect(textBoxEditorStyle(textObj("t", { borderWidth: 3 }), 1).border).toBe("none");
  });
});
