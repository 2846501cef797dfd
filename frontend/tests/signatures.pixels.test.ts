// The pixel work of saved signatures: the ink's box, paper made clear, the
// working size of uploads and the pen's width.
import { describe, expect, it } from "vitest";

import { clearPaper, inkBounds, nextPenWidth, paperKeep, workingSize } from "../src/signatures/inkPixels";
import { scriptFamily } from "../src/signatures/signatureImages";
import { placedAssetObject, signatureAsset } from "../src/editor/objects/placeAsset";
import { geometryOf, pageToDisplay } from "../src/model/geometry";

function image(width: number, height: number, ink: [number, number, number][]) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (const [x, y, a] of ink) data[(y * width + x) * 4 + 3] = a;
  return data;
}

describe("inkBounds", () => {
  it.each([
    { name: "a dot grows by the margin", ink: [[10, 10, 255]], margin: 6, box: { x: 4, y: 4, width: 13, height: 13 } },
    { name: "the margin stops at the edges", ink: [[1, 18, 255]], margin: 6, box: { x: 0, y: 12, width: 8, height: 8 } },
    { name: "alpha 8 is dust, 9 is ink", ink: [[2, 2, 8], [15, 5, 9]], margin: 0, box: { x: 15, y: 5, width: 1, height: 1 } },
    { name: "two strokes span one box", ink: [[3, 4, 200], [12, 16, 40]], margin: 2, box: { x: 1, y: 2, width: 14, height: 17 } },
  ] as const)("$name", ({ ink, margin, box }) => {
    expect(inkBounds(image(20, 20, ink as unknown as [number, number, number][]), 20, 20, margin)).toEqual(box);
  });

  it("finds nothing on a clear canvas, or one of dust only", () => {
    expect(inkBounds(image(5, 5, []), 5, 5, 6)).toBeNull();
    expect(inkBounds(image(5, 5, [[1, 1, 8]]), 5, 5, 6)).toBeNull();
  });
});

describe("paper removal", () => {
  it("keeps dark ink, drops paper and ramps between", () => {
    expect([paperKeep(0), paperKeep(170), paperKeep(202.5), paperKeep(235), paperKeep(255)]).toEqual([1, 1, 0.5, 0, 0]);
  });

  it("weighs the channels by luminance and changes alpha alone", () => {
    // Pure blue is dark (luminance 29), pure yellow bright (226): ramp 9/65.
    const px = new Uint8ClampedArray([0, 0, 255, 255, 255, 255, 0, 200, 255, 255, 255, 255]);
    clearPaper(px);
    expect(Array.from(px)).toEqual([0, 0, 255, 255, 255, 255, 0, Math.round(200 * (235 - 225.93) / 65), 255, 255, 255, 0]);
  });

  it("works big pictures at 1600 pixels on the longer side and never enlarges", () => {
    expect(workingSize(4000, 3000)).toEqual({ width: 1600, height: 1200 });
    expect(workingSize(3000, 4000)).toEqual({ width: 1200, height: 1600 });
    expect(workingSize(400, 300)).toEqual({ width: 400, height: 300 });
    expect(workingSize(20000, 1)).toEqual({ width: 1600, height: 1 });
  });
});

describe("the pen", () => {
  it("moves 30% of the way towards its target width each sample", () => {
    expect(nextPenWidth(2.6, 0, 1)).toBeCloseTo(0.7 * 2.6 + 0.3 * 3.2);
    let slow = 2.6;
    let fast = 2.6;
    for (let i = 0; i < 40; i++) {
      slow = nextPenWidth(slow, 0, 2);
      fast = nextPenWidth(fast, 50, 2);
    }
    expect(slow).toBeCloseTo(6.4);
    expect(fast).toBeCloseTo(2.8);
  });
});

describe("typed signatures and placing one", () => {
  it("set a name in the first family of the font's list, unquoted", () => {
    expect(scriptFamily({ css: '"VNL Great Vibes", cursive' })).toBe("VNL Great Vibes");
  });

  it("places the chosen signature 160 wide, upright on the shown page and centred on the press", () => {
    const asset = signatureAsset({ id: "1700000000000", bytes: new Uint8Array([1]), w: 400, h: 100 });
    expect(asset.assetId).toBe("sig-1700000000000");
    for (const rotation of [0, 90, 180, 270]) {
      const g = geometryOf(612, 792, rotation);
      const o = placedAssetObject("ov-1", "signature", asset, g, { x: 100, y: 200 });
      expect(o).toMatchObject({ kind: "signature", width: 160, height: 40, opacity: 1, mime: "image/png" });
      expect(o.rotation).toBe((360 - rotation) % 360);
      const centre = pageToDisplay(g, o.x + o.width / 2, o.y + o.height / 2);
      expect(centre.x).toBeCloseTo(100);
      expect(centre.y).toBeCloseTo(200);
    }
  });
});
