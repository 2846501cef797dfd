import { describe, expect, it } from "vitest";

import { buildPageTextIndex, type PageTextIndex, type RendererTextItem } from "../src/model/text/pageTextIndex";
import {
  findCountText,
  findInPageText,
  hitsByPage,
  isWordChar,
  matchRects,
  mergeLineRects,
  searchDocument,
  stepMatch,
  type FindMatch,
} from "../src/model/text/textFind";
import type { Rect } from "../src/model/geometry";
import type { CharSpans } from "../src/model/text/glyphLayout";
import { fakeSource, makeDoc, blankPage } from "./support/docs";

// One item of font height 10 at x `e`, baseline `f` (PDF space, page 800 high).
function item(str: string, e: number, width: number, over: Partial<RendererTextItem> & { f?: number } = {}): RendererTextItem {
  const { f = 700, ...rest } = over;
  return { str, transform: [10, 0, 0, 10, e, f], width, fontName: "g1", hasEOL: false, ...rest };
}

const view = [0, 0, 600, 800];
const styles = { g1: { ascent: 0.8, descent: -0.2 } };
const indexOf = (...items: RendererTextItem[]) => buildPageTextIndex(items, styles, view);
const textIndex = (text: string) => indexOf(item(text, 10, text.length * 5));

const near = (r: Rect, want: Rect) => {
  for (const k of ["x", "y", "width", "height"] as const) expect(r[k]).toBeCloseTo(want[k], 6);
};

describe("findInPageText", () => {
  const cases: { name: string; text: string; query: string; matchCase?: boolean; wholeWord?: boolean; want: [number, number][] }[] = [
    { name: "ignores case by default", text: "Total total TOTAL", query: "total", want: [[0, 5], [6, 11], [12, 17]] },
    { name: "match case keeps only the same case", text: "Total total TOTAL", query: "Total", matchCase: true, want: [[0, 5]] },
    { name: "lowers letters outside ASCII", text: "ÜBER uber", query: "über", want: [[0, 4]] },
    { name: "compares the dotted I unchanged", text: "İSTANBUL", query: "İstanbul", want: [[0, 8]] },
    { name: "a plain i is not the dotted I", text: "İSTANBUL", query: "istanbul", want: [] },
    { name: "matches never overlap", text: "aaaaaa", query: "aaa", want: [[0, 3], [3, 6]] },
    { name: "whole words keep a word between spaces", text: "the cat sat", query: "cat", wholeWord: true, want: [[4, 7]] },
    { name: "whole words skip a word joined by _", text: "cat_ cats", query: "cat", wholeWord: true, want: [] },
    { name: "whole words skip a word inside another", text: "concatenate", query: "cat", wholeWord: true, want: [] },
    { name: "a refused occurrence lets the next one count", text: "concat cat", query: "cat", wholeWord: true, want: [[7, 10]] },
    { name: "digits are word characters", text: "cat9 cat", query: "cat", wholeWord: true, want: [[5, 8]] },
    { name: "the query's spaces collapse", text: "net total", query: "  net \t total ", want: [[0, 9]] },
    { name: "a query of spaces finds nothing", text: "a b c", query: "   ", want: [] },
  ];
  it.each(cases)("$name", ({ text, query, matchCase = false, wholeWord = false, want }) => {
    expect(findInPageText(textIndex(text), query, matchCase, wholeWord)).toEqual(want);
  });

  it("matches across text items, the gap space included", () => {
    // "Hel" and "lo" touch; "world" stands 3 points (more than 0.2 of the height) apart.
    const index = indexOf(item("Hel", 10, 15), item("lo", 25, 10), item("world", 38, 25));
    expect(index.text).toBe("Hello world");
    expect(findInPageText(index, "hello world", false, false)).toEqual([[0, 11]]);
  });

  describe("a word hyphenated at a line end", () => {
    // "Trace-" ends one line, "Monkey is fast" begins the next.
    const split = (end: string, next: string) => indexOf(item(end, 10, end.length * 5, { hasEOL: true }), item(next, 10, next.length * 5, { f: 680 }));
    const cases: { name: string; end: string; next: string; query: string; wholeWord?: boolean; matchCase?: boolean; want: [number, number][] }[] = [
      { name: "matches as readers join it, over the hyphen", end: "uses Trace-", next: "Monkey here", query: "TraceMonkey", want: [[5, 17]] },
      { name: "as a whole word too", end: "uses Trace-", next: "Monkey here", query: "tracemonkey", wholeWord: true, want: [[5, 17]] },
      { name: "and with its case matched", end: "uses Trace-", next: "Monkey here", query: "TraceMonkey", matchCase: true, want: [[5, 17]] },
      { name: "still matches as printed, hyphen and all", end: "uses Trace-", next: "Monkey here", query: "trace-monkey", want: [[5, 17]] },
      { name: "its second part still is a whole word of its own", end: "uses Trace-", next: "Monkey here", query: "monkey", wholeWord: true, want: [[11, 17]] },
      { name: "a query across the join and beyond", end: "the Trace-", next: "Monkey JIT", query: "tracemonkey jit", want: [[4, 20]] },
      { name: "the Unicode hyphen joins as well", end: "uses Trace\u2010", next: "Monkey", query: "TraceMonkey", want: [[5, 17]] },
      { name: "a dash after a space is no hyphenation", end: "range 10 -", next: "20", query: "1020", want: [] },
      { name: "a hyphen inside a line is kept", end: "Trace-Monkey", next: "x", query: "TraceMonkey", want: [] },
    ];
    it.each(cases)("$name", ({ end, next, query, matchCase = false, wholeWord = false, want }) => {
      expect(findInPageText(split(end, next), query, matchCase, wholeWord)).toEqual(want);
    });

    it("takes every copy, whole or split, in text order", () => {
      const index = indexOf(
        item("TraceMonkey and Trace-", 10, 110, { hasEOL: true }),
        item("Monkey, then TraceMonkey", 10, 120, { f: 680 }),
      );
      const found = findInPageText(index, "TraceMonkey", false, true);
      expect(found.map(([a, b]) => index.text.slice(a, b))).toEqual(["TraceMonkey", "Trace-Monkey", "TraceMonkey"]);
    });

    it("covers both lines' parts, each on its own line", () => {
      const index = split("uses Trace-", "Monkey here");
      const [[start, end]] = findInPageText(index, "TraceMonkey", false, false) as [[number, number]];
      const rects = matchRects(index, start, end);
      expect(rects).toHaveLength(2);
      // "Trace-" ends the first line (baseline 100 from the top), "Monkey" starts the second.
      near(rects[0]!, { x: 35, y: 92, width: 30, height: 10 });
      near(rects[1]!, { x: 10, y: 112, width: 30, height: 10 });
    });
  });

  it("tells word characters in every script", () => {
    expect(["a", "Ж", "é", "7", "٣", "_"].map(isWordChar)).toEqual([true, true, true, true, true, true]);
    expect([" ", "-", ".", "’", undefined].map(isWordChar)).toEqual([false, false, false, false, false]);
  });
});

describe("match rectangles", () => {
  it("give each character an equal share of its item and span the font's height", () => {
    const index = textIndex("abcdefghij"); // 50 points wide, baseline 100 from the top
    const [start, end] = findInPageText(index, "cde", false, false)[0]!;
    const rects = matchRects(index, start, end);
    expect(rects).toHaveLength(1);
    near(rects[0]!, { x: 20, y: 92, width: 15, height: 10 });
  });

  it("merge the items of one line into one rectangle", () => {
    const index = indexOf(item("Hel", 10, 15), item("lo", 25, 10));
    const rects = matchRects(index, 0, 5);
    expect(rects).toHaveLength(1);
    near(rects[0]!, { x: 10, y: 92, width: 25, height: 10 });
  });

  it("give a match over two lines one rectangle per line, top first", () => {
    const index = indexOf(item("net", 400, 15, { hasEOL: true }), item("total", 10, 25, { f: 680 }));
    const [m] = findInPageText(index, "net total", false, false);
    const rects = matchRects(index, m![0], m![1]);
    expect(rects).toHaveLength(2);
    near(rects[0]!, { x: 400, y: 92, width: 15, height: 10 });
    near(rects[1]!, { x: 10, y: 112, width: 25, height: 10 });
  });

  it("follow an item turned a quarter", () => {
    // Reading upwards from (100, 200): along the baseline is up the page.
    const index = buildPageTextIndex([{ str: "ab", transform: [0, 10, -10, 0, 100, 200], width: 20, fontName: "g1" }], styles, view);
    near(matchRects(index, 0, 2)[0]!, { x: 92, y: 580, width: 10, height: 20 });
  });

  // "Wii" in a proportional face: a wide W, two narrow i's; the item's width
  // shared equally would put "ii" a third of the way in, under the W.
  const spans = (starts: number[], ends: number[]): CharSpans => ({
    start: Float64Array.from(starts),
    end: Float64Array.from(ends),
    shift: new Float64Array(starts.length),
    top: new Float64Array(starts.length).fill(NaN),
    bottom: new Float64Array(starts.length).fill(NaN),
  });
  const wide = () => indexOf(item("Wii", 10, 18));
  const wiiGlyphs = spans([0, 12, 15], [12, 15, 18]);

  it("stand on the glyphs where their places are known, on each line", () => {
    near(matchRects(wide(), 1, 3, [wiiGlyphs])[0]!, { x: 22, y: 92, width: 6, height: 10 });
    // Two lines, the second item's glyphs known: its box follows them, the first keeps its shares.
    const index = indexOf(item("net", 400, 15, { hasEOL: true }), item("Wii", 10, 18, { f: 680 }));
    const [m] = findInPageText(index, "net wi", false, false);
    const rects = matchRects(index, m![0], m![1], [null, wiiGlyphs]);
    near(rects[0]!, { x: 400, y: 92, width: 15, height: 10 });
    near(rects[1]!, { x: 10, y: 112, width: 15, height: 10 });
  });

  it("fall back to equal shares where the glyphs don't fit the item", () => {
    const shares = { x: 16, y: 92, width: 12, height: 10 };
    const cases: (CharSpans | null)[][] = [[], [null], [spans([0, 12], [12, 15])], [spans([0, 0, 0], [0, 0, 0])]];
    for (const known of cases) near(matchRects(wide(), 1, 3, known)[0]!, shares);
  });

  it("are placed from the glyphs by the document search, asked for only on pages that match", async () => {
    const index = wide();
    const asked: number[] = [];
    const src = (i: number) => ({ kind: "src" as const, key: `p${i}`, srcId: "s", srcIndex: i, rotation: 0 as const });
    const doc = makeDoc([src(0), src(1)], { sources: { s: fakeSource("s", [[600, 800], [600, 800]]) } });
    let found: FindMatch[] = [];
    await searchDocument({
      doc,
      options: { query: "ii", matchCase: false, wholeWord: false },
      startPage: 0,
      rerun: false,
      textOf: async (i) => (i === 0 ? index : indexOf(item("none", 10, 20))),
      indexOf: async () => index,
      spansOf: async (i) => {
        asked.push(i);
        return [wiiGlyphs];
      },
      cancelled: () => false,
      now: () => 0,
      publish: (m) => {
        found = m;
      },
    });
    expect(asked).toEqual([0]);
    near(found[0]!.rects[0]!, { x: 22, y: 92, width: 6, height: 10 });
  });

  const r = (x: number, y: number, width: number, height: number): Rect => ({ x, y, width, height });
  const mergeCases: { name: string; input: Rect[]; want: Rect[] }[] = [
    { name: "near neighbours on one line join", input: [r(24, 0, 10, 10), r(0, 0, 10, 10)], want: [r(0, 0, 34, 10)] },
    { name: "a gap of 1.5 heights keeps them apart", input: [r(0, 0, 10, 10), r(25, 0, 10, 10)], want: [r(0, 0, 10, 10), r(25, 0, 10, 10)] },
    { name: "half a height of overlap is not one line", input: [r(0, 0, 10, 10), r(12, 5, 10, 10)], want: [r(0, 0, 10, 10), r(12, 5, 10, 10)] },
    { name: "a deeper overlap is", input: [r(0, 0, 10, 10), r(12, 4, 10, 10)], want: [r(0, 0, 22, 14)] },
    { name: "empty rectangles drop", input: [r(0, 0, 0, 10), r(5, 5, 10, -1), r(0, 20, 5, 5)], want: [r(0, 20, 5, 5)] },
    { name: "lines come top to bottom, then left to right", input: [r(50, 30, 5, 5), r(0, 30, 5, 5), r(0, 0, 5, 5)], want: [r(0, 0, 5, 5), r(0, 30, 5, 5), r(50, 30, 5, 5)] },
  ];
  it.each(mergeCases)("mergeLineRects: $name", ({ input, want }) => {
    expect(mergeLineRects(input)).toEqual(want);
  });
});

describe("searchDocument", () => {
  // Pages p0..p5 of one source; the texts say which pages hold the word.
  function run(
    texts: (string | null)[],
    startPage: number,
    over: { rerun?: boolean; stepMs?: number; changedTo?: Record<number, string> } = {},
  ) {
    const source = fakeSource("s", texts.map(() => [600, 800] as [number, number]));
    const pages = texts.map((t, i) =>
      t === null ? blankPage(`p${i}`) : { kind: "src" as const, key: `p${i}`, srcId: "s", srcIndex: i, rotation: 0 as const },
    );
    const doc = makeDoc(pages, { sources: { s: source } });
    const published: { pages: number[]; choose: number | null; done: boolean }[] = [];
    let t = 0;
    const asked: number[] = [];
    const indexed: number[] = [];
    const done = searchDocument({
      doc,
      options: { query: "word", matchCase: false, wholeWord: false },
      startPage,
      rerun: over.rerun ?? false,
      textOf: async (i) => {
        asked.push(i);
        if (texts[i] === "unreadable") throw new Error("no text");
        const { text, lower } = textIndex(texts[i]!);
        return { text, lower };
      },
      indexOf: async (i): Promise<PageTextIndex | null> => {
        indexed.push(i);
        return textIndex(over.changedTo?.[i] ?? texts[i]!);
      },
      cancelled: () => false,
      now: () => (t += over.stepMs ?? 0),
      publish: (m, choose, isDone) => published.push({ pages: m.map((x) => x.pageIndex), choose, done: isDone }),
    });
    return { done, published, asked, indexed };
  }

  it("makes the first match on or after the starting page current", async () => {
    const { done, published } = run(["word", "x", "word word", "x", "word"], 2);
    expect(await done).toBe(true);
    expect(published).toEqual([{ pages: [0, 2, 2, 4], choose: 1, done: true }]);
  });

  it("wraps to the document's first match when none comes after the starting page", async () => {
    const { published, done } = run(["word", "word", "x", "x", "x"], 4);
    await done;
    expect(published.at(-1)).toEqual({ pages: [0, 1], choose: 0, done: true });
  });

  it("skips blank and unreadable pages", async () => {
    const { published, asked, done } = run(["word", null, "unreadable", "word"], 0);
    await done;
    expect(asked).toEqual([0, 2, 3]);
    expect(published.at(-1)!.pages).toEqual([0, 3]);
  });

  it("publishes partial results and chooses the current match once", async () => {
    // Each page takes 100 ms: a publication after every second page.
    const { published, done } = run(["x", "word", "x", "word", "x"], 0, { stepMs: 100 });
    await done;
    expect(published).toEqual([
      { pages: [1], choose: 0, done: false },
      { pages: [1, 3], choose: null, done: false },
      { pages: [1, 3], choose: null, done: true },
    ]);
  });

  it("chooses nothing in a re-run over changed pages", async () => {
    const { published, done } = run(["word", "word"], 0, { rerun: true });
    await done;
    expect(published).toEqual([{ pages: [0, 1], choose: null, done: true }]);
  });

  it("reads the whole index only of pages whose text matches, and places matches by it", async () => {
    const { published, asked, indexed, done } = run(["word", "x", "x word", "x"], 0);
    await done;
    expect(asked).toEqual([0, 1, 2, 3]);
    expect(indexed).toEqual([0, 2]);
    expect(published.at(-1)!.pages).toEqual([0, 2]);
  });

  it("a page whose text changed before its index was read is matched in the index's text", async () => {
    const { published, done } = run(["word", "word"], 0, { changedTo: { 1: "word and word" } });
    await done;
    expect(published.at(-1)!.pages).toEqual([0, 1, 1]);
  });

  it("stops at a cancel and publishes nothing more", async () => {
    let cancelled = false;
    const published: FindMatch[][] = [];
    const source = fakeSource("s", [[600, 800], [600, 800]]);
    const doc = makeDoc(
      [0, 1].map((i) => ({ kind: "src" as const, key: `p${i}`, srcId: "s", srcIndex: i, rotation: 0 as const })),
      { sources: { s: source } },
    );
    const done = await searchDocument({
      doc,
      options: { query: "word", matchCase: false, wholeWord: false },
      startPage: 0,
      rerun: false,
      textOf: async () => {
        cancelled = true;
        return textIndex("word");
      },
      indexOf: async () => textIndex("word"),
      cancelled: () => cancelled,
      now: () => 0,
      publish: (m) => published.push(m),
    });
    expect(done).toBe(false);
    expect(published).toEqual([]);
  });
});

describe("the find bar's helpers", () => {
  it("steps through matches, wrapping at both ends", () => {
    expect(stepMatch(3, 2, 1)).toBe(0);
    expect(stepMatch(3, 0, -1)).toBe(2);
    expect(stepMatch(3, -1, 1)).toBe(0);
    expect(stepMatch(3, -1, -1)).toBe(2);
    expect(stepMatch(0, -1, 1)).toBe(-1);
  });

  it("groups hits per page and marks the current one", () => {
    const m = (pageKey: string, x: number): FindMatch => ({ pageKey, pageIndex: 0, rects: [{ x, y: 0, width: 1, height: 1 }] });
    const hits = hitsByPage([m("a", 1), m("b", 2), m("a", 3)], 2);
    expect([...hits.keys()]).toEqual(["a", "b"]);
    expect(hits.get("a")!.map((h) => [h.rects[0]!.x, h.current])).toEqual([[1, false], [3, true]]);
  });

  it.each([
    { query: " ", count: 0, current: -1, searching: false, want: "" },
    { query: "a", count: 5, current: 0, searching: false, want: "1 of 5" },
    { query: "a", count: 5, current: -1, searching: true, want: "– of 5+" },
    { query: "a", count: 0, current: -1, searching: true, want: "Searching…" },
    { query: "a", count: 0, current: -1, searching: false, want: "No results" },
  ])("counts $want", ({ query, count, current, searching, want }) => {
    expect(findCountText(query, count, current, searching)).toBe(want);
  });
});
