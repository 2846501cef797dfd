// The logic behind the Document dialogs: decoration fields and Apply,
// document properties, blank-page measuring, and redact marks over text.
import { describe, expect, it } from "vitest";

import { decorationsApply, metaApply, readNumberField, withNumberField, withRow, decorationRows, type NumberField } from "../src/editor/dialogs/decorationEdits";
import { checkedCandidates, inkRatioOf, listedCandidates, type BlankCandidate } from "../src/model/blankPages";
import { applyCommand } from "../src/model/history";
import type { Doc } from "../src/model/model";
import { buildPageTextIndex } from "../src/model/text/pageTextIndex";
import { findInPageText } from "../src/model/text/textFind";
import { pagesWithRedactions, redactAllNotice, redactMatchesCommand } from "../src/model/redactMarks";
import { matchItemGlyphs, type PlacedGlyph } from "../src/model/text/glyphLayout";
import { glyphEdgePad, itemRangesRects, textRangeRects } from "../src/model/redactionAreas";
import { defaultDecorations, type OverlayObject } from "../src/model/records";
import { blankPage, makeDoc, textEdit } from "./support/docs";
import { scanBlankPages } from "../src/editor/dialogs/RemoveBlankPagesDialog";

const docWithPages = (n: number) => makeDoc(Array.from({ length: n }, (_, i) => blankPage(`p${i + 1}`)));

describe("decoration number fields", () => {
  it.each<[NumberField, string, number]>([
    ["start", "abc", 0],
    ["start", "", 0],
    ["start", "  12abc", 12],
    ["start", "+7", 7],
    ["start", "-5", 0],
    ["skipFirst", "3.9", 3],
    ["batesStart", "0042", 42],
    ["digits", "40", 12],
    ["digits", "0", 1],
    ["digits", "", 1],
    ["digits", "x9", 1],
    ["digits", " 7 ", 7],
  ])("%s reads %j as %d", (field, text, value) => {
    expect(readNumberField(field, text)).toBe(value);
  });

  it("writes Bates fields into the Bates format", () => {
    const d = withNumberField(withNumberField(defaultDecorations(), "batesStart", "100"), "digits", "4");
    expect(d.bates).toMatchObject({ start: 100, digits: 4 });
  });
});

describe("decorations Apply", () => {
  const numbers = decorationRows.find((r) => r.id === "number")!;

  it("applies a row that is on with some text", () => {
    const doc = docWithPages(2);
    const state = withRow(defaultDecorations(), numbers, { enabled: true });
    const command = decorationsApply(doc, state)!;
    expect(command.label).toBe("Page numbers & watermark");
    expect(command.apply(doc).decorations!.texts).toEqual([{ id: "number", enabled: true, text: "Page {n} of {total}", pos: "bc" }]);
  });

  it("a changed row goes to the end of the list", () => {
    const header = decorationRows.find((r) => r.id === "header")!;
    const d = withRow(withRow(withRow(defaultDecorations(), numbers, { enabled: true }), header, { enabled: true }), numbers, { text: "{n}" });
    expect(d.texts.map((t) => [t.id, t.text])).toEqual([
      ["header", "{filename}"],
      ["number", "{n}"],
    ]);
  });

  it("removes the decorations when nothing is on, or only blank text is", () => {
    const doc = { ...docWithPages(1), decorations: withRow(defaultDecorations(), numbers, { enabled: true }) };
    const blank = withRow(defaultDecorations(), numbers, { enabled: true, text: "   " });
    const command = decorationsApply(doc, blank)!;
    expect(command.label).toBe("Remove page numbers & watermark");
    expect(command.apply(doc).decorations).toBeUndefined();
  });

  it("builds nothing when Apply would leave the document as it is", () => {
    const none = docWithPages(1);
    expect(decorationsApply(none, defaultDecorations())).toBeNull();
    const state = withRow(defaultDecorations(), numbers, { enabled: true });
    const doc = { ...none, decorations: state };
    expect(decorationsApply(doc, structuredClone(state))).toBeNull();
    expect(decorationsApply(doc, { ...state, size: 11 })).not.toBeNull();
  });

  it("the watermark alone counts as something to draw", () => {
    const state = defaultDecorations();
    state.watermark.enabled = true;
    expect(decorationsApply(docWithPages(1), state)?.label).toBe("Page numbers & watermark");
  });
});

describe("document properties Apply", () => {
  it("stores what the dialog shows, also when the user typed nothing", () => {
    const doc = docWithPages(1);
    const command = metaApply(doc, { title: "From the file" })!;
    expect(command.label).toBe("Document properties");
    expect(command.apply(doc).meta).toEqual({ title: "From the file" });
  });

  it("builds nothing when the properties stay as they are, and keeps the strip flag", () => {
    const doc = { ...docWithPages(1), meta: { strip: true, title: "" } };
    expect(metaApply(doc, { strip: true, title: "" })).toBeNull();
    const next = applyCommand(doc, metaApply(doc, { strip: true, title: "Kept" })!);
    expect(next.meta).toEqual({ strip: true, title: "Kept" });
    expect(next.dirty).toBe(true);
  });
});

describe("blank pages", () => {
  const rgba = (pixels: [number, number, number, number][]) => Uint8ClampedArray.from(pixels.flat());

  it("counts pixels with any channel below 230, alpha ignored", () => {
    expect(inkRatioOf(rgba([[255, 255, 255, 255], [229, 255, 255, 255], [255, 255, 230, 0], [0, 0, 0, 0]]))).toBe(0.5);
    expect(inkRatioOf(new Uint8ClampedArray(0))).toBe(0);
  });

  const cand = (key: string, index: number, ink: number): BlankCandidate => ({ key, index, ink, thumb: "" });
  const pages = [cand("c", 2, 0.03), cand("a", 0, 0.002), cand("b", 1, 0.01), cand("d", 3, 0.004)];

  it("lists nearly blank pages unchecked and checks those at or under the threshold", () => {
    expect(listedCandidates(pages, 0.003).map((c) => c.key)).toEqual(["a", "b", "d"]);
    expect([...checkedCandidates(pages, 0.003)]).toEqual(["a"]);
  });

  it("a higher sensitivity ticks more and lists up to four times it", () => {
    expect([...checkedCandidates(pages, 0.004)].sort()).toEqual(["a", "d"]);
    expect(listedCandidates(pages, 0.007).map((c) => c.key)).toEqual(["a", "b", "d"]);
    expect(listedCandidates(pages, 0.0075).map((c) => c.key)).toEqual(["a", "b", "c", "d"]);
  });
});

describe("blank-page scan", () => {
  const doc = makeDoc([blankPage("a"), blankPage("b"), blankPage("c"), blankPage("d"), blankPage("e")], {
    // A sticky note or retyped text makes a page busy: it is never measured or offered.
    overlays: { b: [{ id: "n", kind: "note", x: 0, y: 0, width: 20, height: 20, rotation: 0, opacity: 1 } as OverlayObject] },
    textEdits: { c: [textEdit("t")] },
  });
  const inks: Record<string, number> = { a: 0.002, d: 0.01, e: 0 };

  it("measures the pages without additions in order, leaves out one that can't be drawn, and advances on every page", async () => {
    const measured: string[] = [];
    const progress: number[] = [];
    const found = await scanBlankPages(doc, {
      cancelled: () => false,
      onProgress: (f) => progress.push(f),
      measure: async (_, page) => {
        measured.push(page.key);
        if (page.key === "d") throw new Error("render failed");
        return { ink: inks[page.key]!, thumb: `thumb-${page.key}` };
      },
    });
    expect(measured).toEqual(["a", "d", "e"]);
    expect(found).toEqual([
      { key: "a", index: 0, ink: 0.002, thumb: "thumb-a" },
      { key: "e", index: 4, ink: 0, thumb: "thumb-e" },
    ]);
    expect(progress).toEqual([0.2, 0.4, 0.6, 0.8, 1]);
  });

  it("closing the dialog stops before the next page and gives no candidates", async () => {
    let closed = false;
    const measured: string[] = [];
    const progress: number[] = [];
    const found = await scanBlankPages(doc, {
      cancelled: () => closed,
      onProgress: (f) => progress.push(f),
      measure: async (_, page) => {
        measured.push(page.key);
        // Closed while the first page is drawn.
        closed = true;
        return { ink: 0, thumb: "" };
      },
    });
    expect([found, measured, progress]).toEqual([null, ["a"], []]);
  });
});

describe("redact marks", () => {
  it("marks each rectangle a point larger on every side, undoably", () => {
    const doc = docWithPages(2);
    const [p1, p2] = doc.pages.map((p) => p.key) as [string, string];
    const existing: OverlayObject = { id: "ov-x", kind: "whiteout", color: "#fff", x: 0, y: 0, width: 5, height: 5, rotation: 0, opacity: 1 };
    const start: Doc = { ...doc, overlays: { [p1]: [existing] } };
    const command = redactMatchesCommand(start, { [p1]: [{ x: 10, y: 20, width: 40, height: 10 }], [p2]: [{ x: 0, y: 0, width: 1, height: 1 }, { x: 5, y: 5, width: 1, height: 1 }] })!;
    expect(command.label).toBe("Mark 3 areas for redaction");
    expect(command.mergeKey).toBeUndefined();
    const marked = command.apply(start);
    expect(marked.overlays[p1]![0]).toBe(existing);
    expect(marked.overlays[p1]![1]).toMatchObject({ kind: "redact", x: 9, y: 19, width: 42, height: 12, rotation: 0, opacity: 1 });
    expect(marked.overlays[p2]).toHaveLength(2);
    expect(pagesWithRedactions(marked).map((p) => p.key)).toEqual([p1, p2]);
    const back = command.revert(marked);
    expect(back.overlays).toEqual({ [p1]: [existing] });
  });

  it("builds nothing without rectangles, and names a single mark plainly", () => {
    const doc = docWithPages(1);
    expect(redactMatchesCommand(doc, {})).toBeNull();
    expect(redactMatchesCommand(doc, { [doc.pages[0]!.key]: [] })).toBeNull();
    expect(redactMatchesCommand(doc, { [doc.pages[0]!.key]: [{ x: 0, y: 0, width: 1, height: 1 }] })!.label).toBe("Mark for redaction");
  });

  it("marks placed over a search's matches remember it and how many the page got", () => {
    const doc = docWithPages(2);
    const [p1, p2] = doc.pages.map((p) => p.key) as [string, string];
    const one = { x: 0, y: 0, width: 1, height: 1 };
    const find = { query: "Trace Monkey", matchCase: false, wholeWord: true };
    const marked = redactMatchesCommand(doc, { [p1]: [one, one], [p2]: [one] }, find)!.apply(doc);
    expect(marked.overlays[p1]!.map((o) => (o as { find?: unknown }).find)).toEqual([{ ...find, placed: 2 }, { ...find, placed: 2 }]);
    expect((marked.overlays[p2]![0] as { find?: unknown }).find).toEqual({ ...find, placed: 1 });
    // Marks made without a search carry none.
    expect(redactMatchesCommand(doc, { [p1]: [one] })!.apply(doc).overlays[p1]![0]).not.toHaveProperty("find");
  });

  // One item of 12 pt text at x 100, baseline 700 on a 612 x 792 page.
  const item = (str: string, width: number) => ({ str, transform: [12, 0, 0, 12, 100, 700], width, fontName: "f" });
  const styles = { f: { ascent: 0.8, descent: -0.2 } };
  const view = [0, 0, 612, 792];
  // The renderer's glyphs for an item at x 100, baseline 700, each `w` points wide.
  const glyphsOf = (str: string, widths: number[]): PlacedGlyph[] => {
    let x = 100;
    return [...str].map((unicode, i) => {
      const g = { unicode, x0: x, y0: 700, x1: x + widths[i]!, y1: 700, before: 0, after: 0, top: NaN, bottom: NaN, vertical: false };
      x += widths[i]!;
      return g;
    });
  };

  it("places a match from its glyphs where the renderer's are known", () => {
    const text = "iiiiWWWWiiii";
    const widths = [...text].map((ch) => (ch === "i" ? 3 : 12));
    const index = buildPageTextIndex([item(text, 60)], styles, view);
    const spans = matchItemGlyphs([item(text, 60)], glyphsOf(text, widths));
    const [r] = textRangeRects(index, 4, 8, spans)!;
    const pad = glyphEdgePad * 12;
    expect(r!.x).toBeCloseTo(112 - pad);
    expect(r!.x + r!.width).toBeCloseTo(160 + pad);
    expect(r!.y).toBeCloseTo(792 - 700 - 9.6 - pad);
    expect(r!.height).toBeCloseTo(12 + 2 * pad);
  });

  it("covers the whole item where its glyphs can't all be matched", () => {
    const text = "ACCT 4711 BAL";
    const index = buildPageTextIndex([item(text, 90)], styles, view);
    const [[a, b]] = findInPageText(index, "4711", false, false) as [[number, number]];
    // No glyph list, a list whose text differs, and one that starts elsewhere.
    const unmatched = [
      null,
      matchItemGlyphs([item(text, 90)], glyphsOf("ACCT 4712 BAL", Array(13).fill(7))),
      matchItemGlyphs([item(text, 90)], glyphsOf(text, Array(13).fill(7)).map((g) => ({ ...g, x0: g.x0 + 30, x1: g.x1 + 30 }))),
    ];
    for (const spans of unmatched) {
      if (spans) expect(spans[0]).toBeNull();
      const [r] = textRangeRects(index, a, b, spans)!;
      expect([r!.x, r!.x + r!.width]).toEqual([100, 190]);
    }
  });

  it("names no area for text of no width, so the match isn't counted as marked", () => {
    const index = buildPageTextIndex([item("4711", 0)], styles, view);
    expect(textRangeRects(index, 0, 4)).toBeNull();
  });

  it.each([
    [3, 0, "info", "Marked 3 matches for redaction. Apply them from the Document menu."],
    [1, 0, "info", "Marked 1 match for redaction. Apply them from the Document menu."],
    [2, 1, "error", "Marked 2 matches for redaction. Apply them from the Document menu. 1 match couldn't be placed on the page and is not marked: cover it with the Redact tool."],
    [0, 2, "error", "2 matches couldn't be placed on the page and are not marked: cover them with the Redact tool."],
  ])("reports %i marked and %i missed matches", (marked, missed, kind, text) => {
    expect(redactAllNotice(marked, missed)).toEqual([text, kind]);
  });

  it("a match across two items gives one area per item", () => {
    const index = buildPageTextIndex(
      [item("Top", 20), { str: "Secret", transform: [12, 0, 0, 12, 125, 700], width: 40, fontName: "f" }],
      styles,
      view,
    );
    const [[a, b]] = findInPageText(index, "top secret", false, false) as [[number, number]];
    expect(textRangeRects(index, a, b)).toHaveLength(2);
  });

  it("selected stretches of items are placed the same way", () => {
    const text = "iiiiWWWWiiii";
    const widths = [...text].map((ch) => (ch === "i" ? 3 : 12));
    const items = [{ str: "Head" }, item(text, 60)];
    const index = buildPageTextIndex(items, styles, view);
    const spans = matchItemGlyphs(items, glyphsOf(text, widths));
    expect(itemRangesRects(index, [{ item: 1, from: 4, to: 8 }], spans)).toEqual(textRangeRects(index, 4, 8, spans));
  });

});
