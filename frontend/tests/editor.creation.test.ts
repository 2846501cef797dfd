// What each creating tool makes from the tool style: the drag tools' objects
// and when a drag is too small to keep, the click tools' boxes centred on
// the press and upright on a turned page, and the crop rectangle.
import { describe, expect, it } from "vitest";

import {
  boxObject,
  clampToPage,
  cropRectBetween,
  dragObject,
  imageObject,
  inkObject,
  lineDragBox,
  noteObject,
  placedImageWidth,
  stampObject,
  stampSize,
  worthKeeping,
} from "../src/editor/objects/creationTools";
import { defaultToolStyle, type ToolStyle } from "../src/editor/objects/toolStyle";
import { displayBounds, geometryOf } from "../src/model/geometry";
import { lineEndpoints } from "../src/model/lineObjects";
import { loadFontMetricsLib } from "../src/editor/objects/fontMetricsReady";
import { buildPageTextIndex } from "../src/model/text/pageTextIndex";
import { pageWordRects } from "../src/model/text/textFind";

// The editor has its font metrics in before any layer that measures shows.
await loadFontMetricsLib();

const style = (over: Partial<ToolStyle> = {}): ToolStyle => ({ ...defaultToolStyle, ...over });

describe("drag tools", () => {
  it("ink spans its points plus the stroke width, the stroke in fractions of that box", () => {
    const o = inkObject("i", [{ x: 10, y: 20 }, { x: 30, y: 25 }, { x: 20, y: 40 }], style({ strokeWidth: 3, color: "#e53935" }));
    expect(o).toMatchObject({ kind: "ink", x: 7, y: 17, width: 26, height: 26, rotation: 0, color: "#e53935", strokeWidth: 3 });
    const back = o.strokes[0]!.map((v, i) => (i % 2 === 0 ? o.x + v * o.width : o.y + v * o.height));
    expect(back).toEqual([10, 20, 30, 25, 20, 40].map((v) => expect.closeTo(v, 9)));
    // A single point still makes a box to draw in.
    expect(inkObject("i", [{ x: 5, y: 5 }], style({ strokeWidth: 0 }))).toMatchObject({ width: 1, height: 1 });
  });

  it.each([
    ["highlight", {}, { kind: "highlight", color: "#ffe600", opacity: 0.45 }],
    ["whiteout", { whiteoutColor: "#fafafa", opacity: 0.5 }, { kind: "whiteout", color: "#fafafa", opacity: 1 }],
    ["redact", { opacity: 0.3 }, { kind: "redact", opacity: 1 }],
    ["shape", { fill: "#00ff00", strokeWidth: 4 }, { kind: "rect", fill: "#00ff00", strokeWidth: 4, color: "#111111" }],
    ["shape", { shape: "ellipse" as const }, { kind: "ellipse", fill: null }],
  ] as const)("%s makes its kind from the style over the dragged box", (tool, over, expected) => {
    const o = boxObject("b", tool, style(over), { x: 50, y: 80 }, { x: 20, y: 100 });
    expect(o).toMatchObject({ ...expected, x: 20, y: 80, width: 30, height: 20, rotation: 0 });
  });

  it("lines and arrows run from the press to the pointer", () => {
    const o = dragObject("l", "shape", style({ shape: "arrow" }), [{ x: 10, y: 10 }, { x: 90, y: 40 }]);
    expect(o.kind).toBe("arrow");
    const [p1, p2] = lineEndpoints(o as Parameters<typeof lineEndpoints>[0]);
    expect([p1.x, p1.y, p2.x, p2.y]).toEqual([10, 10, 90, 40].map((v) => expect.closeTo(v, 9)));
  });

  it.each([
    ["a 3 x 50 rectangle", dragObject("r", "shape", style(), [{ x: 0, y: 0 }, { x: 3, y: 50 }]), false],
    ["a 4 x 4 rectangle", dragObject("r", "shape", style(), [{ x: 0, y: 0 }, { x: 4, y: 4 }]), true],
    ["a line 4 long", dragObject("l", "shape", style({ shape: "line" }), [{ x: 0, y: 0 }, { x: 4, y: 0 }]), false],
    ["a line 4.5 long", dragObject("l", "shape", style({ shape: "line" }), [{ x: 0, y: 0 }, { x: 4.5, y: 0 }]), true],
    ["ink of one point", dragObject("i", "ink", style(), [{ x: 0, y: 0 }]), false],
    ["ink of two points", dragObject("i", "ink", style(), [{ x: 0, y: 0 }, { x: 1, y: 0 }]), true],
  ])("%s is kept: %s", (_name, o, kept) => {
    expect(worthKeeping(o)).toBe(kept);
  });
});

describe("a highlight drag along a line", () => {
  // Two lines of 10-point text, baselines 100 and 130 from the top of an 800-high page.
  const line = (str: string, f: number) => ({ str, transform: [10, 0, 0, 10, 50, f], width: str.length * 5, fontName: "g1", hasEOL: true });
  const words = pageWordRects(
    buildPageTextIndex([line("one two three", 700), line("four five six", 670)], { g1: { ascent: 0.8, descent: -0.2 } }, [0, 0, 600, 800]),
  );
  // "two" runs from x 70 to 85, "three" from 90 to 115 on the first line (y 92 to 102).
  const cases: { name: string; a: [number, number]; b: [number, number]; want: { x: number; y: number; width: number; height: number } | null }[] = [
    { name: "a level drag takes the words it crosses, whole", a: [75, 97], b: [95, 97], want: { x: 70, y: 92, width: 45, height: 10 } },
    { name: "leftwards and a little askew, the same", a: [95, 99], b: [75, 96], want: { x: 70, y: 92, width: 45, height: 10 } },
    { name: "one word touched takes that word", a: [72, 95], b: [80, 95], want: { x: 70, y: 92, width: 15, height: 10 } },
    { name: "the gap between two words takes none", a: [86, 97], b: [89, 97], want: null },
    { name: "a drag below the text takes none", a: [60, 110], b: [110, 110], want: null },
    { name: "a box half a line high stays a box", a: [60, 94], b: [110, 99], want: null },
    { name: "a slanted drag over two lines stays a box", a: [60, 95], b: [110, 125], want: null },
  ];
  it.each(cases)("$name", ({ a, b, want }) => {
    const got = lineDragBox({ x: a[0], y: a[1] }, { x: b[0], y: b[1] }, words);
    if (!want) return expect(got).toBeNull();
    for (const k of ["x", "y", "width", "height"] as const) expect(got![k]).toBeCloseTo(want[k], 6);
  });

  it("a taken box is kept where the drag itself would be dropped", () => {
    const thin = dragObject("h", "highlight", style(), [{ x: 75, y: 97 }, { x: 95, y: 97 }]);
    expect(worthKeeping(thin)).toBe(false);
    expect(worthKeeping({ ...thin, ...lineDragBox({ x: 75, y: 97 }, { x: 95, y: 97 }, words)! })).toBe(true);
  });
});

describe("click tools", () => {
  const upright = geometryOf(600, 800, 0);
  const turned = geometryOf(600, 800, 90);

  it("a note is 18 x 18 on the press, upright on a turned page, with an empty comment", () => {
    const o = noteObject("n", turned, { x: 100, y: 200 }, style({ noteColor: "#81d4fa" }), "Ann", 1234);
    expect(o).toMatchObject({ kind: "note", width: 18, height: 18, rotation: 270, opacity: 1, color: "#81d4fa" });
    expect(o.comment).toEqual({ text: "", author: "Ann", time: 1234 });
    const b = displayBounds(turned, o);
    expect([(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2]).toEqual([expect.closeTo(100, 9), expect.closeTo(200, 9)]);
  });

  it("a stamp is sized by its text: 34 high alone, 46 with a sub-line, never under 80 wide", () => {
    expect(stampSize("APPROVED", undefined).height).toBe(34);
    expect(stampSize("APPROVED", "by Ann").height).toBe(46);
    expect(stampSize("OK", undefined).width).toBe(80);
    expect(stampSize("APPROVED", undefined).width).toBeGreaterThan(80);
    const o = stampObject("s", upright, { x: 300, y: 400 }, style({ stamp: { label: "PAID", color: "#c62828", sub: "on {date}" } }), new Date(2026, 0, 2));
    expect(o).toMatchObject({ kind: "stamp", label: "PAID", color: "#c62828", height: 46, rotation: 0 });
    expect(o.sub).toBe(`on ${new Date(2026, 0, 2).toLocaleDateString()}`);
    expect(o.x + o.width / 2).toBeCloseTo(300, 9);
  });

  it("images are placed at most 0.75 of their pixels and 0.6 of the page, never under 20; signatures 160", () => {
    expect(placedImageWidth("image", { w: 4000 }, 600)).toBe(360);
    expect(placedImageWidth("image", { w: 400 }, 600)).toBe(300);
    expect(placedImageWidth("image", { w: 10 }, 600)).toBe(20);
    expect(placedImageWidth("signature", { w: 4000 }, 600)).toBe(160);
    const asset = { bytes: new Uint8Array([1]), mime: "image/png" as const, w: 800, h: 200, assetId: "img-1" };
    const o = imageObject("i", "image", turned, { x: 400, y: 300 }, asset);
    expect(o).toMatchObject({ kind: "image", width: 480, height: 120, rotation: 270, assetId: "img-1" });
  });
});

describe("the crop rectangle", () => {
  const g = geometryOf(600, 800, 90);

  it("is held inside the shown page and turned back to page points", () => {
    expect(clampToPage(g, { x: -20, y: 900 })).toEqual({ x: 0, y: 600 });
    // Turned a quarter clockwise, the shown top-left quarter is the page's bottom-left one.
    const r = cropRectBetween(g, { x: 0, y: 0 }, { x: 400, y: 300 });
    expect(r).toEqual({ x: 0, y: 400, width: 300, height: 400 });
  });

  it("is nothing under 10 units on either side", () => {
    expect(cropRectBetween(g, { x: 0, y: 0 }, { x: 9, y: 300 })).toBeNull();
    expect(cropRectBetween(g, { x: 0, y: 0 }, { x: 300, y: 9.9 })).toBeNull();
    expect(cropRectBetween(g, { x: 0, y: 0 }, { x: 10, y: 10 })).not.toBeNull();
  });
});
