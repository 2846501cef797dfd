import { describe, expect, it } from "vitest";

import {
  cropRenderOffset,
  displayBounds,
  displayRectToPage,
  displayToPage,
  pageBoxStyle,
  pageToDisplay,
  rotateVector,
} from "../src/model/geometry";
import { pageGeometry } from "../src/model/model";
import { maxBitmapPixels, renderScale } from "../src/editor/viewer/pageRender";
import { drawingInputs } from "../src/editor/viewer/PageCanvas";
import { blankPage, fakeSource, makeDoc } from "./support/docs";
import type { PageRef } from "../src/model/model";

const W = 600;
const H = 400;

function geom(rotation: 0 | 90 | 180 | 270, crop?: { x: number; y: number; width: number; height: number }) {
  const page: PageRef = { ...blankPage("p", W, H, rotation), ...(crop ? { crop } : {}) };
  return pageGeometry(makeDoc([page]), page);
}

describe("page geometry", () => {
  it("turns quarter vectors exactly", () => {
    expect(rotateVector(1, 0, 90)).toEqual({ x: 0, y: 1 });
    expect(rotateVector(1, 0, 180)).toEqual({ x: -1, y: 0 });
    expect(rotateVector(0, 1, 270)).toEqual({ x: 1, y: 0 });
  });

  it("maps page corners onto the shown page for every rotation", () => {
    const cases = [
      { R: 0 as const, topLeft: { x: 0, y: 0 }, size: [W, H] },
      { R: 90 as const, topLeft: { x: H, y: 0 }, size: [H, W] },
      { R: 180 as const, topLeft: { x: W, y: H }, size: [W, H] },
      { R: 270 as const, topLeft: { x: 0, y: W }, size: [H, W] },
    ];
    for (const c of cases) {
      const g = geom(c.R);
      expect([g.Dw, g.Dh], `R=${c.R}`).toEqual(c.size);
      expect(pageToDisplay(g, 0, 0), `R=${c.R}`).toEqual(c.topLeft);
    }
  });

  it("round-trips points with and without a crop", () => {
    const crop = { x: 50, y: 30, width: 200, height: 120 };
    for (const R of [0, 90, 180, 270] as const) {
      for (const g of [geom(R), geom(R, crop)]) {
        const d = pageToDisplay(g, 123.5, 77.25);
        const back = displayToPage(g, d.x, d.y);
        expect(back.x).toBeCloseTo(123.5, 9);
        expect(back.y).toBeCloseTo(77.25, 9);
      }
    }
  });

  it("puts the crop's corner at the bitmap origin", () => {
    const crop = { x: 50, y: 30, width: 200, height: 120 };
    expect(cropRenderOffset(geom(0, crop))).toEqual({ x: 50, y: 30 });
    // Quarter turn: (H - crop y - crop height, crop x).
    const o = cropRenderOffset(geom(90, crop));
    expect(o.x).toBeCloseTo(H - 30 - 120, 9);
    expect(o.y).toBeCloseTo(50, 9);
    // The crop's bottom-left page corner is the shown top-left at a quarter turn.
    const d = pageToDisplay(geom(90, crop), 50, 150);
    expect(d.x).toBeCloseTo(0, 9);
    expect(d.y).toBeCloseTo(0, 9);
  });

  it("bounds a turned box and places an upright one by a click", () => {
    const g = geom(90);
    const b = displayBounds(g, { x: 0, y: 0, width: 100, height: 50, rotation: 0 });
    expect(b).toEqual({ x0: H - 50, y0: 0, x1: H, y1: 100 });
    const box = displayRectToPage(g, 200, 300, 40, 20);
    expect(box.rotation).toBe(270);
    const centre = pageToDisplay(g, box.x + 20, box.y + 10);
    expect(centre.x).toBeCloseTo(200, 9);
    expect(centre.y).toBeCloseTo(300, 9);
  });

  it("lays a page-space layer over the shown page", () => {
    expect(pageBoxStyle(geom(0), 2)).toMatchObject({ left: 0, top: 0, width: W * 2, height: H * 2 });
    expect(pageBoxStyle(geom(0), 2).transform).toBeUndefined();
    const s = pageBoxStyle(geom(90), 1);
    expect(s.transform).toBe("rotate(90deg)");
    expect(s.left).toBe(H / 2 - W / 2);
  });

  it("caps the bitmap at the pixel limit and keeps the proportions", () => {
    const scale = renderScale(612, 792, 100000, 2);
    expect(612 * scale * 792 * scale).toBeLessThanOrEqual(maxBitmapPixels * 1.0000001);
    expect(612 * scale * 792 * scale).toBeGreaterThan(maxBitmapPixels * 0.999);
    expect(renderScale(612, 792, 612, 1)).toBe(1);
  });
});

describe("drawing inputs", () => {
  const src = fakeSource("s1", [[600, 400]]);
  const page: PageRef = { kind: "src", key: "k", srcId: "s1", srcIndex: 0, rotation: 0 };
  const base = makeDoc([page], { sources: { s1: src } });
  const key = (doc = base, p: PageRef = page, width = 300) => drawingInputs(doc, p, width, 1);

  it("change with what the bitmap shows and nothing else", () => {
    expect(key(base, page, 300.2)).toBe(key());
    expect(key(base, { ...page, crop: { x: 0, y: 10, width: 600, height: 300 } })).not.toBe(key());
    expect(key(base, { ...page, rotation: 90 })).not.toBe(key());
    expect(key(base, page, 301)).not.toBe(key());
    // A source replaced under the same id (a grayscale conversion) is new.
    expect(key(makeDoc([page], { sources: { s1: { ...src } } }))).not.toBe(key());
    // Form values count only for sources with fields.
    const typed = makeDoc([page], { sources: { s1: src }, formValues: { "s1::name": "x" } });
    expect(key(typed)).toBe(key());
    const withForms = { ...src, hasForms: true };
    const a = makeDoc([page], { sources: { s1: withForms }, formValues: { "s1::name": "x" } });
    const b = makeDoc([page], { sources: { s1: withForms }, formValues: { "s1::name": "y", "s2::name": "x" } });
    expect(drawingInputs(a, page, 300, 1)).not.toBe(drawingInputs(b, page, 300, 1));
  });
});
