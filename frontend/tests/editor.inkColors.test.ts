import { describe, expect, it } from "vitest";

import { inkColorsOf, inkWindow } from "../src/model/inkColors";

// A window of w x h pixels of one colour with a box of another.
function pixels(w: number, h: number, paper: number[], ink: number[], box: [number, number, number, number]) {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const c = x >= box[0] && x < box[2] && y >= box[1] && y < box[3] ? ink : paper;
      data.set([...c, 255], (y * w + x) * 4);
    }
  return data;
}

describe("ink and paper colours of a box", () => {
  it("takes the paper from the ring and the ink from the pixels furthest from it", () => {
    const win = inkWindow(100, 100, 10, 10, 20, 16)!;
    expect(win).toEqual({ left: 7, top: 7, width: 16, height: 12 });
    // Dark blue strokes over a cream paper, inside the box only.
    const data = pixels(win.width, win.height, [250, 245, 230], [20, 30, 120], [5, 5, 9, 8]);
    expect(inkColorsOf(data, win, 10, 10, 20, 16)).toEqual({ text: "#141e78", bg: "#faf5e6" });
  });

  it("answers black on white for a box too small, and black or white by the paper when there is no ink", () => {
    expect(inkWindow(100, 100, 0, 0, 0, 0)).not.toBeNull();
    expect(inkWindow(2, 2, 0, 0, 1, 1)).toBeNull();
    const win = inkWindow(50, 50, 10, 10, 20, 20)!;
    const dark = pixels(win.width, win.height, [30, 30, 30], [35, 35, 35], [0, 0, 0, 0]);
    expect(inkColorsOf(dark, win, 10, 10, 20, 20)).toEqual({ text: "#ffffff", bg: "#1e1e1e" });
    const light = pixels(win.width, win.height, [255, 255, 255], [250, 250, 250], [0, 0, 0, 0]);
    expect(inkColorsOf(light, win, 10, 10, 20, 20)).toEqual({ text: "#000000", bg: "#ffffff" });
  });
});
