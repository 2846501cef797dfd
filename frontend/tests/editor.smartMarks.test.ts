// Reading the page picture and the page's text so added content fits it:
// ink and paper colours, small drawn boxes, where a mark goes (form box,
// drawn box, word, tool size, in that order) and the nearest text's style.
// Pixels are synthetic: a canvas stand-in over an RGBA array.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { describe, expect, it } from "vitest";

import {
  drawnBoxAt,
  fitSmartMark,
  markStrokeWidth,
  sampleColors,
  sniffTextStyle,
  type PixelCanvas,
} from "../src/editor/objects/smartMarks";
import type { Doc, PageRef } from "../src/model/model";
import { fakeSource, makeDoc } from "./support/docs";

type RGB = [number, number, number];

/** A canvas stand-in of w x h pixels filled with `bg`; `paint` sets pixels. */
function pixels(w: number, h: number, bg: RGB) {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i++) data.set([...bg, 255], i * 4);
  const set = (x: number, y: number, c: RGB) => {
    if (x >= 0 && y >= 0 && x < w && y < h) data.set([...c, 255], (y * w + x) * 4);
  };
  const canvas: PixelCanvas = {
    width: w,
    height: h,
    getContext: () => ({
      getImageData: (x0, y0, cw, ch) => {
        const out = new Uint8ClampedArray(cw * ch * 4);
        for (let r = 0; r < ch; r++) out.set(data.subarray(((y0 + r) * w + x0) * 4, ((y0 + r) * w + x0 + cw) * 4), r * cw * 4);
        return { data: out };
      },
    }),
  };
  return { canvas, set };
}

const white: RGB = [255, 255, 255];
const black: RGB = [0, 0, 0];

/** The outline of a box from (x0, y0) to (x1, y1) inclusive, one pixel wide, with `skip` leaving gaps. */
function outline(set: (x: number, y: number, c: RGB) => void, x0: number, y0: number, x1: number, y1: number, skip = (_i: number) => false) {
  let i = 0;
  for (let x = x0; x <= x1; x++) {
    if (!skip(i++)) set(x, y0, black);
    if (!skip(i++)) set(x, y1, black);
  }
  for (let y = y0; y <= y1; y++) {
    if (!skip(i++)) set(x0, y, black);
    if (!skip(i++)) set(x1, y, black);
  }
}

describe("sampleColors", () => {
  it("gives the ink inside the box and the paper around it", () => {
    const { canvas, set } = pixels(40, 20, [250, 245, 230]);
    // Red strokes over a third of the box, the rest paper.
    for (let x = 10; x < 30; x++) for (let y = 5; y < 8; y++) set(x, y, [229, 57, 53]);
    expect(sampleColors(canvas, 30, 15, 10, 5)).toEqual({ text: "#e53935", bg: "#faf5e6" });
  });

  it("answers black ink on light paper and white on dark when the box holds no ink", () => {
    expect(sampleColors(pixels(30, 30, white).canvas, 10, 10, 20, 20)).toEqual({ text: "#000000", bg: "#ffffff" });
    expect(sampleColors(pixels(30, 30, [20, 30, 40]).canvas, 10, 10, 20, 20)).toEqual({ text: "#ffffff", bg: "#141e28" });
  });

  it("falls back to black on white for a box too small or a canvas that can't be read", () => {
    expect(sampleColors(pixels(2, 2, [20, 30, 40]).canvas, 0, 0, 2, 2)).toEqual({ text: "#000000", bg: "#ffffff" });
    const unreadable: PixelCanvas = {
      width: 50,
      height: 50,
      getContext: () => ({
        getImageData: () => {
          throw new Error("tainted");
        },
      }),
    };
    expect(sampleColors(unreadable, 10, 10, 20, 20)).toEqual({ text: "#000000", bg: "#ffffff" });
  });
});

describe("drawnBoxAt", () => {
  // Two canvas pixels per display point; a 12 x 12 point box from (20, 20).
  const k = 2;
  function boxed(skip?: (i: number) => boolean, w = 12, h = 12) {
    const p = pixels(120, 120, white);
    outline(p.set, 20 * k, 20 * k, (20 + w) * k, (20 + h) * k, skip);
    return p.canvas;
  }

  it("finds the inside of a small box around the click", () => {
    expect(drawnBoxAt(boxed(), 60, 26, 26)).toEqual({ x0: 20.5, y0: 20.5, x1: 32, y1: 32 });
  });

  it("finds it with small gaps in its outline, not with large ones", () => {
    // Every fifth pixel of each edge missing: 80 % of each edge still counts.
    expect(drawnBoxAt(boxed((i) => i % 10 === 0), 60, 26, 26)).not.toBeNull();
    // Every other pixel missing in a run of three: too many gaps.
    expect(drawnBoxAt(boxed((i) => i % 6 < 3 && i > 8), 60, 26, 26)).toBeNull();
  });

  it("takes no box for a click on the line, a long box or a large one", () => {
    expect(drawnBoxAt(boxed(), 60, 20, 26)).toBeNull();
    expect(drawnBoxAt(boxed(undefined, 10, 20), 60, 25, 30)).toBeNull();
    const big = pixels(240, 240, white);
    outline(big.set, 10, 10, 100, 100);
    expect(drawnBoxAt(big.canvas, 120, 27, 27)).toBeNull();
    expect(drawnBoxAt(pixels(120, 120, white).canvas, 60, 26, 26)).toBeNull();
  });
});

// ---- fitSmartMark and sniffTextStyle over a page with a widget and text -------------------

interface FakeItem {
  str: string;
  x: number;
  baseline: number;
  size: number;
  width: number;
}

/** A source page 600 x 800 whose renderer answers these widgets and text items. */
function fakePage(opts: { widgets?: number[][]; items?: FakeItem[]; rotation?: 0 | 90; failText?: boolean }) {
  const H = 800;
  const page = {
    view: [0, 0, 600, H],
    rotate: 0,
    commonObjs: { has: () => false, get: () => null },
    getAnnotations: async () =>
      (opts.widgets ?? []).map((rect) => ({ annotationType: 20, checkBox: true, rect })),
    getTextContent: async () => {
      if (opts.failText) throw new Error("no text");
      return {
        items: (opts.items ?? []).map((it) => ({
          str: it.str,
          transform: [it.size, 0, 0, it.size, it.x, H - it.baseline],
          width: it.width,
          fontName: "f1",
          hasEOL: true,
        })),
        styles: { f1: { ascent: 0.8, descent: -0.2 } },
      };
    },
  };
  const source = { ...fakeSource("s", [[600, H]]), hasForms: true, pdf: { getPage: async () => page } as unknown as PDFDocumentProxy };
  const pageRef: PageRef = { kind: "src", key: "p", srcId: "s", srcIndex: 0, rotation: opts.rotation ?? 0 };
  const doc: Doc = makeDoc([pageRef], { sources: { s: source } });
  return { doc, pageRef };
}

// A 100-point run of "alpha beta" at size 10: 10 characters of 10 points each.
const run: FakeItem = { str: "alpha beta", x: 200, baseline: 300, size: 10, width: 100 };

describe("fitSmartMark", () => {
  it("fills a checkbox widget within 2 points of the click, ahead of a drawn box", async () => {
    const { doc, pageRef } = fakePage({ widgets: [[100, 680, 120, 700]], items: [run] });
    // The widget spans page x 100..120, y 100..120; the click is 1.5 points left of it.
    const drawn = pixels(600, 800, white);
    outline(drawn.set, 95, 95, 110, 110);
    const m = await fitSmartMark(doc, pageRef, "check", 14, 98.5, 110, drawn.canvas);
    expect(m).toMatchObject({ rotation: 0 });
    // 0.72 of the 20-point side, centred on the widget.
    expect([m.x, m.y, m.width, m.height]).toEqual([102.8, 102.8, 14.4, 14.4].map((v) => expect.closeTo(v, 9)));
    expect(m.strokeWidth).toBeCloseTo(markStrokeWidth(20, "check"), 9);
    const box = await fitSmartMark(doc, pageRef, "checkbox", 14, 110, 110, null);
    expect([box.x, box.width]).toEqual([100, 20]);
  });

  it("uses a drawn box where there is no widget, then the text, then the tool size", async () => {
    const { doc, pageRef } = fakePage({ items: [run] });
    const drawn = pixels(600, 800, white);
    outline(drawn.set, 50, 50, 62, 62);
    const inBox = await fitSmartMark(doc, pageRef, "cross", 14, 56, 56, drawn.canvas);
    expect(inBox.width).toBeCloseTo(0.72 * 11, 9);
    // Beside the run: a square of 0.95 of its size on the click.
    const beside = await fitSmartMark(doc, pageRef, "circle", 14, 310, 296, null);
    expect([beside.width, beside.height, beside.x + beside.width / 2]).toEqual([9.5, 9.5, 310].map((v) => expect.closeTo(v, 9)));
    // Far from everything: the tool's own size.
    const alone = await fitSmartMark(doc, pageRef, "check", 14, 500, 700, drawn.canvas);
    expect([alone.width, alone.height, alone.strokeWidth]).toEqual([14, 14, expect.closeTo(1.68, 9)]);
  });

  it("rings the word under a circle and strikes the word before a space with a line", async () => {
    const { doc, pageRef } = fakePage({ items: [run] });
    const ring = await fitSmartMark(doc, pageRef, "circle", 14, 275, 296, null);
    // "beta" is characters 6..9: x 260, width 40.
    expect([ring.x, ring.width, ring.rotation]).toEqual([256.5, 47, 0].map((v) => expect.closeTo(v, 9)));
    const strike = await fitSmartMark(doc, pageRef, "line", 14, 255, 296, null);
    // The space (index 5) steps back to "alpha": x 200, width 50, padded by the stroke.
    const q = markStrokeWidth(10, "line");
    expect([strike.x, strike.width, strike.y + strike.height / 2]).toEqual([200 - q, 50 + 2 * q, 297].map((v) => expect.closeTo(v, 9)));
  });

  it("stands marks upright on a turned page, except marks fitted to a word", async () => {
    const { doc, pageRef } = fakePage({ items: [run], rotation: 90 });
    // On the turned page the run's middle (250, 296) shows at (504, 250).
    const alone = await fitSmartMark(doc, pageRef, "dot", 14, 100, 100, null);
    expect(alone.rotation).toBe(270);
    const ring = await fitSmartMark(doc, pageRef, "circle", 14, 504, 225, null);
    expect(ring.rotation).toBe(0);
  });

  it("still answers when the page's text can't be read", async () => {
    const { doc, pageRef } = fakePage({ failText: true });
    const m = await fitSmartMark(doc, pageRef, "line", 10, 100, 100, null);
    expect([m.width, m.height]).toEqual([20, 2]);
  });
});

describe("sniffTextStyle", () => {
  const wide: FakeItem = { str: "Total", x: 100, baseline: 108, size: 10.3, width: 50 };

  it("matches the nearest run within the distance, weighing height three times the distance along", async () => {
    const { doc, pageRef } = fakePage({ items: [wide] });
    // The run's box is y 99.76..110.06; 121 points to its right scores 60.5.
    const right = await sniffTextStyle(doc, pageRef, 271, 105, null);
    expect(right).toEqual({ style: { fontSize: 10.5, color: "#111111", fontFamily: "helvetica", bold: false, italic: false } });
    // 81 points below scores 121.5.
    expect(await sniffTextStyle(doc, pageRef, 120, 110.06 + 81, null)).toBeNull();
  });

  it("has nothing to match on a blank page", async () => {
    const blank: PageRef = { kind: "blank", key: "b", width: 600, height: 800, rotation: 0 };
    expect(await sniffTextStyle(makeDoc([blank]), blank, 10, 10, null)).toBeNull();
  });
});
