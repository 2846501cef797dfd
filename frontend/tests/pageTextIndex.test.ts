import { describe, expect, it } from "vitest";

import { ocrTextItems } from "../src/model/text/ocrWords";
import { buildPageTextIndex, lowerKeep, lowerKeepLength, type RendererTextItem } from "../src/model/text/pageTextIndex";
import { findInPageText, matchRects } from "../src/model/text/textFind";

function item(str: string, e: number, width: number, over: Partial<RendererTextItem> & { f?: number } = {}): RendererTextItem {
  const { f = 700, ...rest } = over;
  return { str, transform: [10, 0, 0, 10, e, f], width, fontName: "g1", hasEOL: false, ...rest };
}

const view = [0, 0, 600, 800];

describe("buildPageTextIndex", () => {
  const cases: { name: string; items: RendererTextItem[]; text: string; seg?: number[] }[] = [
    { name: "items apart on one line get a space", items: [item("ab", 10, 20), item("cd", 33, 20)], text: "ab cd", seg: [0, 0, -1, 1, 1] },
    { name: "touching items don't", items: [item("ab", 10, 20), item("cd", 31, 20)], text: "abcd" },
    { name: "another line gets no gap space", items: [item("ab", 10, 20), item("cd", 40, 20, { f: 680 })], text: "abcd" },
    { name: "a line end adds a space", items: [item("ab", 10, 20, { hasEOL: true }), item("cd", 10, 20, { f: 680 })], text: "ab cd" },
    { name: "a hyphen at a line end joins", items: [item("ex-", 10, 30, { hasEOL: true }), item("ample", 10, 50, { f: 680 })], text: "ex-ample" },
    { name: "white space collapses", items: [item("  a \t b  ", 10, 90)], text: "a b " },
    { name: "marked content and odd items are skipped", items: [{ type: "beginMarkedContent" } as RendererTextItem, { str: 5, transform: [] }, item("a", 10, 10)], text: "a" },
  ];
  it.each(cases)("$name", ({ items, text, seg }) => {
    const index = buildPageTextIndex(items, { g1: { ascent: 0.9, descent: -0.3 } }, view);
    expect(index.text).toBe(text);
    expect(index.lower.length).toBe(index.text.length);
    expect(index.seg.length).toBe(text.length);
    if (seg) expect([...index.seg]).toEqual(seg);
  });

  it("records offsets and segment geometry in page space", () => {
    const turned: RendererTextItem = { str: "up", transform: [0, 12, -12, 0, 100, 200], width: 14, fontName: "g2", hasEOL: false };
    const index = buildPageTextIndex([item("ab", 10, 20), turned], { g1: { ascent: 0.9, descent: -0.3 } }, [0, 0, 600, 800]);
    expect([...index.off]).toEqual([0, 1, 0, 1]);
    expect(index.segs[0]).toEqual({ ox: 10, oy: 100, ux: 1, uy: -0, vx: 0, vy: -1, width: 20, asc: 9, desc: -3, len: 2, item: 0 });
    // Turned a quarter: along the baseline is up the page, defaults for the font.
    expect(index.segs[1]).toMatchObject({ ox: 100, oy: 600, ux: 0, uy: -1, vx: -1, asc: 12 * 0.8, desc: 12 * -0.2 });
  });

  it("lowers without changing lengths", () => {
    expect(lowerKeep("A")).toBe("a");
    expect(lowerKeep("İ")).toBe("İ");
    expect(lowerKeepLength("ÄİB")).toBe("äİb");
    const index = buildPageTextIndex([item("İSTANBUL", 10, 80)], {}, view);
    expect(index.lower).toBe("İstanbul");
  });
});

describe("recognised words in the text index", () => {
  // A 300 dpi scan of a 600 x 800 pt page: image pixels to points from the top left.
  const s = 72 / 300;
  const ocr = {
    toPage: [s, 0, 0, s, 0, 0] as [number, number, number, number, number, number],
    words: [
      { text: "Quarterly", x0: 400, y0: 400, x1: 800, y1: 460, conf: 90, baseline: 450, size: 50, line: 0 },
      { text: "report", x0: 840, y0: 400, x1: 1100, y1: 460, conf: 90, baseline: 450, size: 50, line: 0 },
      { text: "Revenue", x0: 400, y0: 600, x1: 760, y1: 660, conf: 90, baseline: 650, size: 50, line: 1 },
    ],
  };

  it("finds a recognised word at the place it was recognised, words of a line apart and lines apart", () => {
    const index = buildPageTextIndex(ocrTextItems(ocr, view), {}, view);
    expect(index.text).toBe("Quarterly report Revenue ");
    const [[start, end]] = findInPageText(index, "revenue", false, true) as [[number, number]];
    const [rect] = matchRects(index, start, end);
    // The box runs along the baseline from the word's left edge, its height the word's size.
    expect(rect!.x).toBeCloseTo(400 * s, 3);
    expect(rect!.x + rect!.width).toBeCloseTo(760 * s, 3);
    expect(rect!.y + rect!.height).toBeGreaterThan(650 * s - 0.5);
    expect(rect!.y).toBeLessThan(650 * s - 30 * s);
  });

  it("follows a view box that doesn't start at the origin", () => {
    const shifted = [50, 100, 650, 900];
    const index = buildPageTextIndex(ocrTextItems(ocr, shifted), {}, shifted);
    const [[start, end]] = findInPageText(index, "report", false, false) as [[number, number]];
    expect(matchRects(index, start, end)[0]!.x).toBeCloseTo(840 * s, 3);
  });
});
