import { describe, expect, it } from "vitest";

import { linkAreas, resolveDestination } from "../src/editor/layers/destinations";
import type { PageRef, Source } from "../src/model/model";
import { blankPage, fakeSource, makeDoc } from "./support/docs";
import { clickSelection, dropInStack, dropIndex, dragChipText } from "../src/editor/viewer/thumbSelection";
import {
  anchoredScroll,
  columnStack,
  contentHeight,
  effectiveZoom,
  followScroll,
  maxContentPx,
  fitPageZoom,
  fitWidthZoom,
  layoutRows,
  pageSizes,
  placePages,
  placeScroll,
  rowAt,
  rowWindow,
  slotDistance,
  spanWindow,
  stackSpacers,
  stackWindows,
  viewWindows,
  wheelZoom,
} from "../src/editor/viewer/viewerLayout";

describe("viewer layout", () => {
  it("gives every page its shown size, like pages in a row sharing one size object", () => {
    const count = 1001;
    const source = fakeSource("s", [...Array.from({ length: count - 1 }, (): [number, number] => [612, 792]), [300, 400]]);
    const pages: PageRef[] = Array.from({ length: count }, (_, i) => ({
      kind: "src",
      key: `p${i}`,
      srcId: "s",
      srcIndex: i,
      rotation: i === 500 ? 90 : 0,
    }));
    pages.push(blankPage("b", 612, 792), { ...pages[3]!, key: "cropped", crop: { x: 0, y: 0, width: 100, height: 50 } });
    const sizes = pageSizes(makeDoc(pages, { sources: { s: source } }));
    expect(sizes).toHaveLength(count + 2);
    expect([sizes[0], sizes[499], sizes[500], sizes[501], sizes[1000], sizes[1001], sizes[1002]]).toEqual([
      { w: 612, h: 792 },
      { w: 612, h: 792 },
      { w: 792, h: 612 },
      { w: 612, h: 792 },
      { w: 300, h: 400 },
      { w: 612, h: 792 },
      { w: 100, h: 50 },
    ]);
    // Runs: pages 0-499, 500, 501-999, 1000, the blank page, the cropped one.
    expect(new Set(sizes).size).toBe(6);
  });

  it("builds rows for each layout mode", () => {
    expect(layoutRows(1, "spread")).toEqual([[0]]);
    expect(layoutRows(4, "cover")).toEqual([[0], [1, 2], [3]]);
    expect(layoutRows(5, "spread")).toEqual([[0, 1], [2, 3], [4]]);
    expect(layoutRows(3, "single")).toEqual([[0], [1], [2]]);
    expect(layoutRows(0, "cover")).toEqual([]);
  });

  it("fits a row of two portrait pages by width when narrow and by height when wide", () => {
    const sizes = [
      { w: 612, h: 792 },
      { w: 612, h: 792 },
    ];
    const rows = [[0, 1]];
    const narrow = fitPageZoom(rows, sizes, 800, 1000);
    expect(narrow).toBeCloseTo(fitWidthZoom(rows, sizes, 800), 9);
    const wide = fitPageZoom(rows, sizes, 3000, 800);
    expect(wide).toBeCloseTo((800 - 40) / (792 * (96 / 72)), 9);
    expect(effectiveZoom({ mode: "custom", value: 1.5 }, rows, sizes, 800, 600)).toBe(1.5);
    // Before the view is measured the setting's value stands.
    expect(effectiveZoom({ mode: "width", value: 0.7 }, rows, sizes, 0, 0)).toBe(0.7);
  });

  it("places rows centred with margins and finds the current row", () => {
    const sizes = [
      { w: 100, h: 200 },
      { w: 100, h: 100 },
      { w: 300, h: 100 },
    ];
    const l = placePages([[0, 1], [2]], sizes, 1, 200);
    expect(l.contentW).toBe(348);
    expect(l.slot(0)).toEqual({ left: 66, top: 20, w: 100, h: 200 });
    expect(l.slot(1)).toEqual({ left: 182, top: 70, w: 100, h: 100 });
    expect(l.slot(2)).toEqual({ left: 24, top: 236, w: 300, h: 100 });
    expect(l.rowTops).toEqual([20, 236]);
    expect(l.totalH).toBe(356);
    expect(rowAt(l.rowTops, 0)).toBe(0);
    expect(rowAt(l.rowTops, 236)).toBe(1);
    expect(rowAt(l.rowTops, 9999)).toBe(1);
  });

  it("zooms by wheel notches within the limits and anchors the scroll", () => {
    expect(wheelZoom(1, -100)).toBe(1.1);
    expect(wheelZoom(1, 100)).toBe(0.91);
    // A tilt wheel or a sideways swipe with Ctrl held moves no zoom.
    expect(wheelZoom(1.5, 0)).toBe(1.5);
    expect(wheelZoom(5, -100)).toBe(5);
    expect(wheelZoom(0.25, 100)).toBe(0.25);
  });

  describe("keeps the anchored spot still through a zoom change", () => {
    const sizes = Array.from({ length: 100 }, () => ({ w: 300, h: 400 }));
    const rows = layoutRows(100, "single");
    const side = (k: number, ax: number, ay: number) => ({ rowTops: placePages(rows, sizes, k, 800).rowTops, k, ax, ay });

    it("on a single row, as the plain scaling formula", () => {
      const one = { rowTops: [20], k: 1 };
      expect(anchoredScroll(100, 50, { ...one, ax: 10, ay: 30 }, { rowTops: [20], k: 2, ax: 10, ay: 30 })).toEqual({
        top: (100 + 30 - 20) * 2 + 20 - 30,
        left: (50 + 10) * 2 - 10,
      });
    });

    // The point 40 % down page 61 sits at the anchor before; where is it after?
    const cases = [
      { name: "zoom out about the view's centre", before: side(1.5, 400, 300), after: side(0.9, 400, 300) },
      { name: "zoom in about the pointer", before: side(1, 120, 80), after: side(2.2, 120, 80) },
      { name: "resize: the old centre goes to the new centre", before: side(1.4, 500, 450), after: side(0.8, 300, 250) },
    ];
    for (const c of cases)
      it(c.name, () => {
        const at = (s: typeof c.before) => s.rowTops[60] + 0.4 * 400 * s.k;
        const next = anchoredScroll(at(c.before) - c.before.ay, 0, c.before, c.after);
        expect(next.top + c.after.ay).toBeCloseTo(at(c.after), 6);
      });

    it("leaves the fixed top margin unscaled", () => {
      expect(anchoredScroll(0, 0, side(1, 0, 10), side(3, 0, 10)).top).toBe(0);
    });
  });
});

describe("the page boxes a scroll position builds", () => {
  // 1,000 pages 100 points high in one column at 1 px per point: row r spans
  // 20 + 116 r to 120 + 116 r (16 px gaps, 20 px margins).
  const sizes = Array.from({ length: 1000 }, () => ({ w: 80, h: 100 }));
  const long = placePages(layoutRows(1000, "single"), sizes, 1, 400);
  const top = (r: number) => 20 + 116 * r;

  it("keeps the full height whichever boxes exist, each slot where its row lies", () => {
    expect(long.totalH).toBe(20 + 116 * 1000 - 16 + 20);
    expect(long.slot(899)!.top).toBe(top(899));
    expect(long.slot(999)!.top + long.slot(999)!.h + 20).toBe(long.totalH);
  });

  const cases: { name: string; top: number; height: number; margin: number; want: [number, number] }[] = [
    { name: "the top of the document", top: 0, height: 500, margin: 0, want: [0, 4] },
    { name: "the margin reaches rows above and below", top: top(900), height: 500, margin: 300, want: [897, 906] },
    { name: "a row whose bottom just reaches the margin counts", top: top(900) + 100 - 1, height: 0, margin: 0, want: [900, 900] },
    { name: "a row below a gap the margin ends in does not", top: top(900) + 101, height: 10, margin: 0, want: [901, 900] },
    { name: "the end of the document", top: 116000 - 500, height: 500, margin: 1000, want: [987, 999] },
    { name: "past the end (a shorter layout after a zoom)", top: 200000, height: 500, margin: 0, want: [1000, 999] },
  ];
  it.each(cases)("$name", ({ top: at, height, margin, want }) => {
    const w = rowWindow(long, at, height, margin);
    expect([w.first, w.last]).toEqual(want);
  });

  it("builds a few dozen boxes however long the document, and none for an empty one", () => {
    const w = rowWindow(long, top(500), 1000, 1600);
    expect(w.last - w.first + 1).toBeLessThan(45);
    expect(w.first).toBeLessThanOrEqual(500);
    expect(w.last).toBeGreaterThanOrEqual(500 + Math.floor(1000 / 116));
    const empty = rowWindow(placePages([], [], 1, 400), 0, 500, 100);
    expect(empty.last).toBeLessThan(empty.first);
  });

  it("tells which built boxes draw from the scroll position alone, and none in a view not laid out", () => {
    const { built, near } = viewWindows(long, top(900), 500, 1600, 300);
    expect([near.first, near.last]).toEqual([897, 906]);
    // The drawing rows lie inside the built ones, so a box knows at once.
    expect(built.first).toBeLessThan(near.first);
    expect(built.last).toBeGreaterThan(near.last);
    const hidden = viewWindows(long, top(900), 0, 1600, 300);
    expect(hidden.near.last).toBeLessThan(hidden.near.first);
    expect(hidden.built.last).toBeGreaterThanOrEqual(hidden.built.first);
  });

  it("measures a page's distance from the view, zero while any of it shows", () => {
    const slot = long.slot(900)!;
    const cases: [string, number, number][] = [
      ["the view on the page", top(900) + 50, 0],
      ["the page's bottom edge at the view's top", top(900) + 100, 0],
      ["the view below the page", top(900) + 130, 30],
      ["the view above the page", top(900) - 500 - 40, 40],
    ];
    for (const [name, at, want] of cases) expect([name, slotDistance(slot, at, 500)]).toEqual([name, want]);
  });

  it("finds the thumbnails of a column of mixed heights that reach into a stretch", () => {
    // Heights 50, 150, 50, 150, ... with 10 px between them.
    const heights = Array.from({ length: 9 }, (_, i) => (i % 2 ? 150 : 50));
    const tops = heights.map((_, i) => heights.slice(0, i).reduce((a, h) => a + h + 10, 0));
    const at = (from: number, to: number) => {
      const w = spanWindow(heights.length, (i) => tops[i]!, (i) => tops[i]! + heights[i]!, from, to);
      return [w.first, w.last];
    };
    expect(tops.slice(0, 4)).toEqual([0, 60, 220, 280]);
    expect(at(0, 0)).toEqual([0, 0]);
    expect(at(55, 215)).toEqual([1, 1]);
    expect(at(100, 230)).toEqual([1, 2]);
    expect(at(-500, 5000)).toEqual([0, 8]);
    expect(at(5000, 6000)).toEqual([9, 8]);
  });

  it("stacks a column from its measured spacing and tells which items are built and which draw", () => {
    // Pictures 100 and 40 high in turn; each item 30 more (frame and caption), 12 apart, from 8.
    const heights = Array.from({ length: 1000 }, (_, i) => (i % 2 ? 40 : 100));
    const stack = columnStack(heights, { start: 8, gap: 12, extra: 30.5 });
    expect(stack.tops.slice(0, 3)).toEqual([8, 8 + 130.5 + 12, 8 + 130.5 + 12 + 70.5 + 12]);
    expect(stack.heights.slice(0, 2)).toEqual([130.5, 70.5]);
    // Two items a pair, 225 px: the half pixels add up rather than round away.
    expect(stack.tops[998]).toBe(8 + 499 * 225);
    const view = stack.tops[998]!;
    const { built, near } = stackWindows(stack, view, 300, 1200, 600);
    expect(near.first).toBeLessThanOrEqual(998 - 5);
    expect([near.last, built.last]).toEqual([999, 999]);
    expect(built.first).toBeLessThan(near.first);
    expect(built.last - built.first).toBeLessThan(30);
    expect(stackWindows(stack, view, 0, 1200, 600).near.last).toBe(-1);
    expect(stackWindows(columnStack([], { start: 8, gap: 12, extra: 30 }), 0, 300, 1200, 600).built.last).toBe(-1);
  });

  it("puts spacers where the items not built stand, so each built one keeps its place and the column its height", () => {
    const metrics = { start: 8, gap: 12, extra: 30.5 };
    const stack = columnStack(
      Array.from({ length: 10 }, (_, i) => (i % 2 ? 40 : 100)),
      metrics,
    );
    const end = stack.tops[9]! + stack.heights[9]!;
    const cases: [string, number, number][] = [
      ["the middle built", 3, 6],
      ["from the first", 0, 4],
      ["to the last", 5, 9],
      ["all built", 0, 9],
      ["one built", 7, 7],
    ];
    for (const [name, first, last] of cases) {
      const { before, after } = stackSpacers(stack, metrics.gap, first, last);
      // Laid out as the rail does: its padding, then each item (spacers too) a gap apart.
      const items = [...(before > 0 ? [before] : []), ...stack.heights.slice(first, last + 1), ...(after > 0 ? [after] : [])];
      const firstTop = metrics.start + (before > 0 ? before + metrics.gap : 0);
      const bottom = metrics.start + items.reduce((a, h) => a + h, 0) + metrics.gap * (items.length - 1);
      expect([name, firstTop, bottom]).toEqual([name, stack.tops[first], end]);
    }
    expect(stackSpacers(columnStack([], metrics), 12, 0, -1)).toEqual({ before: 0, after: 0 });
  });
});

describe("a document taller than the page can lay out", () => {
  const viewH = 700;
  // 100,000 letter pages at fit width: about seventy million pixels.
  const totalH = 100_000 * 716;

  it("lays a short document out at its height and scrolls it one to one", () => {
    const h = 40_000;
    expect(contentHeight(h)).toBe(h);
    expect(placeScroll(12_345, h, viewH)).toEqual({ domTop: 12_345, offset: 0 });
    expect(followScroll(30_000, 100, 0, h, viewH)).toEqual({ domTop: 30_000, offset: 0 });
  });

  it("reaches the last page by stepping down from the first, each step moving the pages as far", () => {
    expect(contentHeight(totalH)).toBe(maxContentPx);
    let place = placeScroll(0, totalH, viewH);
    expect(place).toEqual({ domTop: 0, offset: 0 });
    let steps = 0;
    let top = 0;
    // Step by step is how a wheel or the arrow keys go; the content may be re-placed on the way.
    while (top < totalH - viewH && steps < 200_000) {
      const dom = Math.min(place.domTop + 600, maxContentPx - viewH);
      place = followScroll(dom, place.domTop, place.offset, totalH, viewH);
      const next = place.domTop + place.offset;
      expect(next - top).toBeCloseTo(Math.min(600, totalH - viewH - top), 6);
      expect(place.domTop).toBeGreaterThanOrEqual(0);
      expect(place.domTop).toBeLessThanOrEqual(maxContentPx - viewH);
      top = next;
      steps++;
    }
    expect(top).toBeCloseTo(totalH - viewH, 6);
  });

  it("maps a jump of the scroll bar or End onto the document in proportion", () => {
    const cases: [string, number, number][] = [
      ["End", maxContentPx - viewH, totalH - viewH],
      ["Home", 0, 0],
      ["the middle", (maxContentPx - viewH) / 2, (totalH - viewH) / 2],
    ];
    for (const [name, dom, want] of cases) {
      const from = name === "Home" ? maxContentPx - viewH : 10_000;
      const place = followScroll(dom, from, 5_000, totalH, viewH);
      expect([name, place.domTop + place.offset]).toEqual([name, expect.closeTo(want, 3)]);
    }
  });

  it("places a page asked for at the view's top, at either end too", () => {
    for (const top of [0, 1_000, totalH / 3, totalH - viewH, totalH + 5_000]) {
      const place = placeScroll(top, totalH, viewH);
      expect(place.domTop).toBeGreaterThanOrEqual(0);
      expect(place.domTop).toBeLessThanOrEqual(maxContentPx - viewH);
      expect(place.domTop + place.offset).toBeCloseTo(Math.min(top, totalH - viewH), 6);
    }
  });
});

describe("thumbnail selection", () => {
  const keys = ["a", "b", "c", "d", "e"];
  it("selects single, toggled and ranged pages", () => {
    const plain = clickSelection(keys, new Set(), 0, 2, { shift: false, ctrl: false });
    expect([...plain.selected]).toEqual(["c"]);
    expect(plain.navigate).toBe(true);
    const toggled = clickSelection(keys, plain.selected, plain.anchor, 4, { shift: false, ctrl: true });
    expect([...toggled.selected].sort()).toEqual(["c", "e"]);
    expect(toggled.anchor).toBe(4);
    // Shift after a Ctrl-click ranges from the Ctrl-clicked page.
    const range = clickSelection(keys, toggled.selected, toggled.anchor, 1, { shift: true, ctrl: false });
    expect([...range.selected]).toEqual(["b", "c", "d", "e"]);
    expect(range.navigate).toBe(false);
    const added = clickSelection(keys, new Set(["a"]), 3, 4, { shift: true, ctrl: true });
    expect([...added.selected].sort()).toEqual(["a", "d", "e"]);
  });

  it("drops before the first thumbnail below the pointer, or at the end", () => {
    expect(dropIndex([50, 150, 250], 10)).toBe(0);
    expect(dropIndex([50, 150, 250], 160)).toBe(2);
    expect(dropIndex([50, 150, 250], 900)).toBe(3);
    // From the rail's layout: items 100 high from 8, 12 apart, far ones included.
    const stack = columnStack(Array(1000).fill(70), { start: 8, gap: 12, extra: 30 });
    expect(dropInStack(stack, 8 + 49)).toEqual({ drop: 0, lineY: 1 });
    expect(dropInStack(stack, 8 + 900 * 112 + 51)).toEqual({ drop: 901, lineY: 8 + 901 * 112 - 7 });
    expect(dropInStack(stack, 1e7)).toEqual({ drop: 1000, lineY: 8 + 999 * 112 + 100 + 5 });
    expect(dropInStack(columnStack([], { start: 8, gap: 12, extra: 30 }), 50)).toEqual({ drop: 0, lineY: 0 });
    expect(dragChipText(1)).toBe("1 page");
    expect(dragChipText(3)).toBe("3 pages");
  });
});

describe("links and destinations", () => {
  it("places link areas in page space whichever way the corners are given", () => {
    const view = [10, 20, 610, 820];
    const normal = linkAreas([{ annotationType: 2, rect: [60, 700, 160, 750], url: "https://example.org" }], view);
    const swapped = linkAreas([{ annotationType: 2, rect: [160, 750, 60, 700], url: "https://example.org" }], view);
    expect(normal).toEqual([{ x: 50, y: 70, width: 100, height: 50, url: "https://example.org" }]);
    expect(swapped).toEqual(normal);
    // Not links, or links with nowhere to go, are left out.
    expect(linkAreas([{ annotationType: 1, rect: [0, 0, 1, 1], url: "x" }, { annotationType: 2, rect: [0, 0, 1, 1] }], view)).toEqual([]);
  });

  const source = {
    pageCount: 2,
    pdf: {
      getDestination: async (name: string) => (name === "there" ? [1, { name: "XYZ" }, 72, 700, 0] : null),
      getPageIndex: async () => 1,
      getPage: async () => ({ view: [0, 0, 612, 792] }),
    },
  } as unknown as Source;

  it("resolves destinations by kind", async () => {
    const cases: { dest: string | unknown[]; want: unknown }[] = [
      { dest: "there", want: { srcIndex: 1, left: 72, top: 92 } },
      { dest: [{ num: 9, gen: 0 }, { name: "FitR" }, 10, 20, 30, 500], want: { srcIndex: 1, left: 10, top: 292 } },
      { dest: [0, { name: "FitH" }, 792], want: { srcIndex: 0, left: null, top: 0 } },
      { dest: [0, { name: "Fit" }], want: { srcIndex: 0, left: null, top: null } },
      { dest: [5, { name: "Fit" }], want: null },
      { dest: [0, { name: "XYZ" }, "x", 10], want: { srcIndex: 0, left: null, top: 782 } },
      { dest: "missing", want: null },
      { dest: [], want: null },
    ];
    for (const c of cases) {
      expect(await resolveDestination(source, c.dest), JSON.stringify(c.dest)).toEqual(c.want);
    }
  });
});
