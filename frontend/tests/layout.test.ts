import { describe, expect, it } from "vitest";

import type { FontMetrics } from "../src/model/text/fontMetrics";
import { standardFontMetrics } from "../src/model/text/fontMetrics";
import {
  arrowHead,
  arrowShaftEnd,
  decorationText,
  hasDecorations,
  inkPath,
  layoutDecorations,
  layoutTextBox,
  markPath,
  markupBar,
  stampMetrics,
  textBoxLayoutInput,
  textWidth,
  watermarkPositions,
  watermarkSize,
  wrapLines,
  type DecorationPage,
  type TextBoxLayoutInput,
} from "../src/model/layout";
import { defaultDecorations, type Decorations, type DecorationText } from "../src/model/records";

// Every code point is half the size wide; "ā" can't be shown.
const half: FontMetrics = {
  advance: (t) => [...t].length * 0.5,
  encodable: (t) => t.replace(/ā/g, "?"),
  ascent: 0.8,
  descent: 0.2,
  underlineOffset: 0.1,
  underlineThickness: 0.05,
  xHeight: 0.5,
};

const chars = (t: string) => [...t].length;

describe("wrapLines", () => {
  const cases = [
    { name: "word broken by characters", text: "abc", max: 2, lines: ["ab", "c"] },
    { name: "empty text is one empty line", text: "", max: 5, lines: [""] },
    { name: "empty paragraphs stay", text: "a\n\nb", max: 5, lines: ["a", "", "b"] },
    { name: "leading spaces stay", text: "  lead", max: 10, lines: ["  lead"] },
    { name: "spaces at a break go", text: "aaa   bbb ccc", max: 7, lines: ["aaa", "bbb ccc"] },
    { name: "trailing spaces go", text: "a  ", max: 5, lines: ["a"] },
    { name: "blank paragraph", text: "   ", max: 5, lines: [""] },
    { name: "long word after a short one", text: "ab abcdefg", max: 3, lines: ["ab", "abc", "def", "g"] },
    { name: "long word after leading spaces", text: "  abcdef", max: 3, lines: ["abc", "def"] },
    { name: "fragment continues the line", text: "abcde f", max: 4, lines: ["abcd", "e f"] },
    { name: "exact fit stays on one line", text: "ab cd", max: 5, lines: ["ab cd"] },
    { name: "characters are code points", text: "😀😀😀", max: 2, lines: ["😀😀", "😀"] },
  ];
  it.each(cases)("$name", ({ text, max, lines }) => {
    expect(wrapLines(text, max, chars)).toEqual(lines);
  });
});

describe("textBoxLayoutInput", () => {
  const base = {
    text: "x",
    width: 200,
    fontSize: 12,
    align: "left" as const,
    border: null as string | null,
  };
  const cases = [
    { name: "defaults", obj: { ...base }, want: { lineHeight: 1.2, letterSpacing: 0, padding: 2, borderWidth: 0 } },
    { name: "border width without a border colour", obj: { ...base, borderWidth: 3 }, want: { borderWidth: 0 } },
    { name: "border colour without a width", obj: { ...base, border: "#000000" }, want: { borderWidth: 1 } },
    {
      name: "own values",
      obj: { ...base, border: "#000000", borderWidth: 3, lineHeight: 2, letterSpacing: 1, padding: 0 },
      want: { lineHeight: 2, letterSpacing: 1, padding: 0, borderWidth: 3 },
    },
  ];
  it.each(cases)("$name", ({ obj, want }) => {
    expect(textBoxLayoutInput(obj)).toMatchObject({ text: "x", width: 200, fontSize: 12, align: "left", ...want });
  });
});

describe("layoutTextBox", () => {
  const input = (over: Partial<TextBoxLayoutInput>): TextBoxLayoutInput => ({
    text: "",
    width: 100,
    fontSize: 10,
    lineHeight: 1.2,
    letterSpacing: 0,
    padding: 2,
    borderWidth: 1,
    align: "left",
    ...over,
  });

  it("lays out an empty text as one empty line", () => {
    const l = layoutTextBox(input({}), half);
    expect(l.inset).toBe(3);
    expect(l.lineBox).toBeCloseTo(12, 9);
    expect(l.lines).toEqual([{ text: "", x: 3, width: 0, baseline: expect.any(Number) }]);
    expect(l.height).toBeCloseTo(6 + 12, 9);
  });

  it("centres the glyph box in each line box", () => {
    const l = layoutTextBox(input({ text: "a\nb" }), half);
    // (12 - 10) / 2 + 8 below the top of each line.
    expect(l.lines.map((x) => x.baseline)).toEqual([3 + 9, 3 + 12 + 9].map((v) => expect.closeTo(v, 9)));
    expect(l.height).toBeCloseTo(6 + 24, 9);
  });

  it("normalises line ends and tabs and replaces what the font can't show", () => {
    const l = layoutTextBox(input({ text: "a\r\nb\rc\tā" }), half);
    expect(l.lines.map((x) => x.text)).toEqual(["a", "b", "c    ?"]);
  });

  it("aligns lines within the inner width", () => {
    const cases = [
      { align: "left", x: 3 },
      { align: "center", x: 3 + (94 - 20) / 2 },
      { align: "right", x: 100 - 3 - 20 },
      { align: "justify", x: 3 },
    ];
    for (const c of cases) {
      const [line] = layoutTextBox(input({ text: "abcd", align: c.align }), half).lines;
      expect(line!.width, c.align).toBeCloseTo(20, 9);
      expect(line!.x, c.align).toBeCloseTo(c.x, 9);
    }
  });

  it("wraps at the inner width, counting letter spacing", () => {
    // Inner width 20: four characters of 5 fit, with 1 point of spacing only three.
    expect(layoutTextBox(input({ text: "abcd", width: 26 }), half).lines.map((x) => x.text)).toEqual(["abcd"]);
    expect(
      layoutTextBox(input({ text: "abcd", width: 26, letterSpacing: 1 }), half).lines.map((x) => x.text),
    ).toEqual(["abc", "d"]);
    expect(textWidth("ab😀", 10, 1, half)).toBeCloseTo(15 + 3, 9);
  });

  it("keeps an inner width of at least 1 in a box narrower than its inset", () => {
    const l = layoutTextBox(input({ text: "ab", width: 4 }), half);
    expect(l.lines.map((x) => x.text)).toEqual(["a", "b"]);
  });

  it("breaks real Helvetica text where its AFM widths say", () => {
    // "Hello" is 22.78 wide at size 10; "Hello world" is 50.02.
    const m = standardFontMetrics("helvetica", false, false);
    const l = layoutTextBox(input({ text: "Hello world", width: 6 + 40, fontSize: 10 }), m);
    expect(l.lines.map((x) => x.text)).toEqual(["Hello", "world"]);
    expect(l.lines[0]!.width).toBeCloseTo(22.78, 9);
  });
});

function parsePath(path: string): { op: string; nums: number[] }[] {
  return [...path.matchAll(/([MLQAZ])([^MLQAZ]*)/g)].map((m) => ({
    op: m[1]!,
    nums: m[2]!.trim() === "" ? [] : m[2]!.trim().split(/\s+/).map(Number),
  }));
}

describe("markupBar", () => {
  const cases = [
    { name: "underline", style: "underline", r: { x: 5, y: 10, width: 40, height: 20 }, bar: { x: 5, y: 10 + 20 - 1.2 * 1.4, width: 40, height: 1.4 } },
    { name: "strike", style: "strike", r: { x: 5, y: 10, width: 40, height: 20 }, bar: { x: 5, y: 10 + 11 - 0.7, width: 40, height: 1.4 } },
    { name: "thin underline keeps 0.6", style: "underline", r: { x: 0, y: 0, width: 10, height: 4 }, bar: { x: 0, y: 4 - 0.72, width: 10, height: 0.6 } },
  ];
  it.each(cases)("$name", ({ style, r, bar }) => {
    const got = markupBar(style, r);
    expect(got?.kind).toBe("bar");
    if (got?.kind !== "bar") return;
    for (const k of ["x", "y", "width", "height"] as const) expect(got[k]).toBeCloseTo(bar[k], 9);
  });

  it("draws nothing for highlight and unknown styles", () => {
    expect(markupBar("highlight", { x: 0, y: 0, width: 10, height: 10 })).toBeNull();
    expect(markupBar("wavy", { x: 0, y: 0, width: 10, height: 10 })).toBeNull();
  });

  it("zigzags a squiggly line without passing the right edge", () => {
    const cases = [
      { width: 10, segments: 5, lastX: 12 },
      { width: 5, segments: 2, lastX: 6 },
    ];
    for (const c of cases) {
      const got = markupBar("squiggly", { x: 2, y: 0, width: c.width, height: 10 });
      expect(got?.kind).toBe("path");
      if (got?.kind !== "path") continue;
      expect(got.lineWidth).toBeCloseTo(0.7, 9);
      const parts = parsePath(got.path);
      const m = 10 - 0.96;
      expect(parts[0]).toEqual({ op: "M", nums: [2, m] });
      expect(parts.length - 1).toBe(c.segments);
      // Upwards first, then alternating.
      expect(parts[1]!.nums[1]).toBeCloseTo(m - 0.8, 3);
      expect(parts[2]!.nums[1]).toBeCloseTo(m + 0.8, 3);
      expect(parts.at(-1)!.nums[0]).toBeCloseTo(c.lastX, 3);
    }
  });
});

describe("stampMetrics", () => {
  it("centres a label without a sub-line in the inner height", () => {
    // 200 x 50: margin 8, inner 184 x 34.
    const s = stampMetrics({ width: 200, height: 50 }, 5, 0);
    expect(s.subSize).toBe(0);
    expect(s.size).toBeCloseTo(Math.min(0.8 * 34, 184 / 5), 9);
    const block = 0.72 * s.size;
    expect(s.labelBaseline).toBeCloseTo(8 + (34 - block) / 2 + block, 9);
    expect(s.subBaseline).toBeCloseTo(s.labelBaseline, 9);
    expect(s.corner).toBeCloseTo(6, 9);
    expect(s.stroke).toBeCloseTo(2.5, 9);
  });

  it("gives a sub-line its share of the inner height", () => {
    const s = stampMetrics({ width: 200, height: 50, sub: "12/01/2026" }, 5, 10);
    expect(s.size).toBeCloseTo(0.8 * 0.62 * 34, 9);
    expect(s.subSize).toBeCloseTo(Math.min(0.3 * 34, 184 / 10), 9);
    const top = 8 + (34 - (0.72 * s.size + 1.25 * s.subSize)) / 2;
    expect(s.labelBaseline).toBeCloseTo(top + 0.72 * s.size, 9);
    expect(s.subBaseline).toBeCloseTo(s.labelBaseline + 1.15 * s.subSize, 9);
  });

  it("keeps sizes at 2 or more in a tiny box and with a zero advance", () => {
    const s = stampMetrics({ width: 4, height: 4, sub: "x" }, 0, 0);
    expect(s.size).toBe(2);
    expect(s.subSize).toBe(2);
    expect(s.stroke).toBe(1);
  });
});

describe("markPath", () => {
  it("draws each mark with the right strokes and fills", () => {
    const cases = [
      { mark: "check", stroke: ["M 8.000 11.000 L 38.000 16.800 L 94.000 2.800"], fill: [] },
      { mark: "cross", stroke: ["M 16.000 3.200 L 84.000 16.800", "M 84.000 3.200 L 16.000 16.800"], fill: [] },
      { mark: "line", stroke: ["M 1.000 10.000 L 99.000 10.000"], fill: [] },
      { mark: "unknown", stroke: [], fill: [] },
    ];
    for (const c of cases) expect(markPath(c.mark, 100, 20, 2), c.mark).toEqual({ stroke: c.stroke, fill: c.fill });
  });

  it("fills a dot and strokes a circle inside the box", () => {
    const dot = markPath("dot", 20, 20, 2);
    expect(dot.stroke).toEqual([]);
    expect(dot.fill).toEqual(["M 3.200 10.000 A 6.800 6.800 0 1 0 16.800 10.000 A 6.800 6.800 0 1 0 3.200 10.000 Z"]);
    const circle = markPath("circle", 20, 20, 2);
    expect(circle.stroke[0]).toMatch(/^M 1\.000 10\.000 A 9\.000 9\.000 .* 19\.000 10\.000 /);
    expect(markPath("circle", 0.1, 0.1, 4).stroke[0]).toContain("A 0.100 0.100");
  });

  it("draws a checkbox as a closed square around a smaller tick", () => {
    const { stroke } = markPath("checkbox", 10, 10, 2);
    expect(stroke[0]).toBe("M 1.000 1.000 L 9.000 1.000 L 9.000 9.000 L 1.000 9.000 Z");
    // The tick spans 0.18 to 0.84 of the box.
    const tick = parsePath(stroke[1]!);
    expect(tick[0]!.nums).toEqual([2.328, 5.43]);
  });
});

describe("inkPath", () => {
  const cases = [
    { name: "no point", pts: [], path: "" },
    { name: "one point shows a dot", pts: [5, 5], path: "M 5.000 5.000 L 5.010 5.000" },
    { name: "two points are a line", pts: [0, 0, 10, 20], path: "M 0.000 0.000 L 10.000 20.000" },
    {
      name: "curves through midpoints",
      pts: [0, 0, 10, 0, 10, 10, 20, 10],
      path: "M 0.000 0.000 Q 10.000 0.000 10.000 5.000 Q 10.000 10.000 15.000 10.000 L 20.000 10.000",
    },
  ];
  it.each(cases)("$name", ({ pts, path }) => expect(inkPath(pts)).toBe(path));
});

describe("arrows", () => {
  it("makes a head of at least 8 points, growing with the stroke", () => {
    const [tx, ty, ax, ay, bx, by] = arrowHead(0, 0, 100, 0, 1);
    expect([tx, ty]).toEqual([100, 0]);
    expect(ax).toBeCloseTo(100 - 8 * Math.cos(Math.PI / 7), 9);
    expect(ay).toBeCloseTo(8 * Math.sin(Math.PI / 7), 9);
    expect(bx).toBeCloseTo(ax, 9);
    expect(by).toBeCloseTo(-ay, 9);
    const wide = arrowHead(0, 0, 0, 100, 4);
    expect(Math.hypot(wide[2] - 0, wide[3] - 100)).toBeCloseTo(18, 9);
  });

  it("stops the shaft inside the head", () => {
    expect(arrowShaftEnd(0, 0, 100, 0, 1)).toEqual({ x: 100 - 6.4, y: 0 });
    const e = arrowShaftEnd(0, 0, 30, 40, 4);
    expect(e.x).toBeCloseTo(30 - 0.6 * 14.4, 9);
    expect(e.y).toBeCloseTo(40 - 0.8 * 14.4, 9);
    expect(arrowShaftEnd(5, 5, 5, 5, 1)).toEqual({ x: 5, y: 5 });
  });
});

function decorations(over: Partial<Decorations> = {}): Decorations {
  return { ...defaultDecorations(), ...over };
}

const page = (index: number, total = 3): DecorationPage => ({
  index,
  total,
  date: "15/12/2026",
  filename: "report.pdf",
});

describe("decorationText", () => {
  const skipOne = decorations({ skipFirst: 1, start: 1 });
  const cases = [
    { name: "uncounted page shows no page number", text: "Page {n} of {total}", d: skipOne, index: 0, want: null },
    { name: "first counted page", text: "Page {n} of {total}", d: skipOne, index: 1, want: "Page 1 of 2" },
    { name: "last counted page", text: "Page {n} of {total}", d: skipOne, index: 2, want: "Page 2 of 2" },
    { name: "Bates on an uncounted page", text: "{bates}", d: skipOne, index: 0, want: "000001" },
    { name: "Bates counts every page", text: "{bates}", d: skipOne, index: 2, want: "000003" },
    { name: "Bates with a page number on an uncounted page", text: "{bates} {n}", d: skipOne, index: 0, want: null },
    { name: "plain text on an uncounted page", text: "Draft", d: skipOne, index: 0, want: null },
    { name: "start number", text: "{n}/{total}", d: decorations({ start: 10 }), index: 0, want: "10/12" },
    {
      name: "Bates prefix, suffix and start",
      text: "{bates}",
      d: decorations({ bates: { prefix: "AB-", suffix: "-X", start: 98, digits: 3 } }),
      index: 3,
      want: "AB-101-X",
    },
    { name: "Bates digits 0 pads to one", text: "{bates}", d: decorations({ bates: { prefix: "", suffix: "", start: 7, digits: 0 } }), index: 0, want: "7" },
    { name: "Bates number wider than its digits", text: "{bates}", d: decorations({ bates: { prefix: "", suffix: "", start: 1234, digits: 2 } }), index: 0, want: "1234" },
    { name: "date, file name and repeats", text: "{filename} {date} {n}{n}", d: decorations(), index: 0, want: "report.pdf 15/12/2026 11" },
  ];
  it.each(cases)("$name", ({ text, d, index, want }) => {
    expect(decorationText(text, d, page(index))).toBe(want);
  });

  it("takes a file name literally, placeholders and replacement patterns included", () => {
    const p = { ...page(0), filename: "a{n}$&$1.pdf" };
    expect(decorationText("{filename} {n}", decorations(), p)).toBe("a{n}$&$1.pdf 1");
  });
});

describe("hasDecorations", () => {
  const text = (over: Partial<DecorationText>): DecorationText => ({ id: "header", enabled: true, text: "x", pos: "tc", ...over });
  const cases = [
    { name: "nothing", d: undefined, want: false },
    { name: "no texts", d: decorations(), want: false },
    { name: "disabled text", d: decorations({ texts: [text({ enabled: false })] }), want: false },
    { name: "blank text", d: decorations({ texts: [text({ text: "  " })] }), want: false },
    { name: "one text", d: decorations({ texts: [text({})] }), want: true },
    { name: "watermark", d: decorations({ watermark: { ...defaultDecorations().watermark, enabled: true } }), want: true },
  ];
  it.each(cases)("$name", ({ d, want }) => expect(hasDecorations(d)).toBe(want));
});

describe("layoutDecorations", () => {
  it("places each shown text by its corner and skips the rest", () => {
    const d = decorations({
      size: 10,
      margin: 20,
      skipFirst: 1,
      texts: [
        { id: "header", enabled: true, text: "Top left", pos: "tl" },
        { id: "number", enabled: true, text: "{n}", pos: "br" },
        { id: "footer", enabled: true, text: "ā middle", pos: "bc" },
        { id: "bates", enabled: false, text: "{bates}", pos: "tr" },
        { id: "blank", enabled: true, text: " ", pos: "tr" },
      ],
    });
    const m = standardFontMetrics("helvetica", false, false);
    const W = 600;
    const H = 800;

    // Skipped pages show only Bates numbers.
    expect(layoutDecorations(d, page(0), W, H, standardFontMetrics)).toEqual([]);

    const lines = layoutDecorations(d, page(1), W, H, standardFontMetrics);
    expect(lines.map((l) => l.text)).toEqual(["Top left", "1", "? middle"]);
    const [tl, br, bc] = lines;
    expect(tl).toEqual({ text: "Top left", x: 20, baseline: expect.closeTo(20 + m.ascent * 10, 9), size: 10 });
    expect(br!.x).toBeCloseTo(W - 20 - m.advance("1") * 10, 9);
    expect(br!.baseline).toBeCloseTo(H - 20 - m.descent * 10, 9);
    expect(bc!.x).toBeCloseTo((W - m.advance("? middle") * 10) / 2, 9);
  });

  it("measures with the bold face when asked", () => {
    const d = decorations({ bold: true, font: "times", texts: [{ id: "h", enabled: true, text: "Wide", pos: "tr" }] });
    const m = standardFontMetrics("times", true, false);
    expect(layoutDecorations(d, page(0), 500, 500, standardFontMetrics)[0]!.x).toBeCloseTo(500 - 28 - m.advance("Wide") * 10, 9);
  });
});

describe("watermarks", () => {
  const image = { bytes: new Uint8Array(), mime: "image/png" as const, w: 200, h: 100 };
  const wm = (over: Partial<Decorations["watermark"]>) => decorations({ watermark: { ...defaultDecorations().watermark, enabled: true, ...over } });

  it("sizes image and text watermarks", () => {
    const cases = [
      { name: "image fraction", d: wm({ kind: "image", image, size: 0.5 }), W: 600, w: 300, h: 150 },
      { name: "image at least 5 %", d: wm({ kind: "image", image, size: 0.01 }), W: 600, w: 30, h: 15 },
      { name: "image at least 10 points", d: wm({ kind: "image", image, size: 0.01 }), W: 100, w: 10, h: 5 },
      { name: "image at most the page", d: wm({ kind: "image", image, size: 3 }), W: 100, w: 100, h: 50 },
    ];
    for (const c of cases) expect(watermarkSize(c.d, c.W, standardFontMetrics), c.name).toEqual({ w: c.w, h: c.h });

    const bold = standardFontMetrics("helvetica", true, false);
    const text = watermarkSize(wm({ text: "CONFIDENTIAL", size: 72 }), 600, standardFontMetrics);
    expect(text.w).toBeCloseTo(bold.advance("CONFIDENTIAL") * 72, 9);
    expect(text.h).toBeCloseTo(0.72 * 72, 9);
  });

  it("centres one mark, or tiles rows alternately shifted", () => {
    expect(watermarkPositions(wm({}), 600, 800, 100, 50)).toEqual([{ cx: 300, cy: 400 }]);

    // Steps 160 x 130.
    const tiles = watermarkPositions(wm({ layout: "tile" }), 300, 200, 100, 50);
    const rows = [...new Set(tiles.map((t) => t.cy))];
    expect(rows).toEqual([65, 195]);
    expect(tiles.filter((t) => t.cy === 65).map((t) => t.cx)).toEqual([0, 160, 320]);
    expect(tiles.filter((t) => t.cy === 195).map((t) => t.cx)).toEqual([80, 240]);
  });

  it("tiles a page smaller than one step with a mark at its corner", () => {
    const tiles = watermarkPositions(wm({ layout: "tile" }), 20, 20, 10, 10);
    expect(tiles[0]).toEqual({ cx: 0, cy: 52 });
  });
});
