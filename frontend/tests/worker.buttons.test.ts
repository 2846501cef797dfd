// Checkboxes toggled and saved, looked at as poppler draws them.
import { describe, expect, it } from "vitest";

import { buildPdf } from "../src/worker/build";
import { buttonsPdf, pixelAt, popplerPixels } from "./support/rawPdf";
import { jobOf, srcPages } from "./support/workerFixtures";

type Image = ReturnType<typeof popplerPixels>;
type Rgb = [number, number, number];

const near = (a: Rgb, b: Rgb) => a.every((v, i) => Math.abs(v - b[i]!) < 60);
const red: Rgb = [255, 0, 0];
const blue: Rgb = [0, 0, 255];
const yellow: Rgb = [255, 255, 0];
const green: Rgb = [0, 255, 0];

// The box of dark pixels (the tick) within page points x0..x1, y0..y1 (y up), or null.
function ink(img: Image, x0: number, y0: number, x1: number, y1: number) {
  let box: { left: number; right: number; top: number; bottom: number } | null = null;
  for (let y = 200 - y1; y < 200 - y0; y++) {
    for (let x = x0; x < x1; x++) {
      const [r, g, b] = pixelAt(img, x, y);
      if (r + g + b > 150) continue;
      box = box ? { left: Math.min(box.left, x), right: Math.max(box.right, x), top: Math.min(box.top, y), bottom: Math.max(box.bottom, y) } : { left: x, right: x, top: y, bottom: y };
    }
  }
  return box;
}

async function saved(ownLooks: boolean, on: boolean): Promise<Image> {
  const job = jobOf([{ id: "s", name: "boxes.pdf", bytes: buttonsPdf(ownLooks) }], srcPages("s", [0]), {
    formValues: { "s::boxed": on, "s::turned": on },
  });
  return popplerPixels(await buildPdf(job));
}

describe("checkboxes toggled and saved", () => {
  it("are drawn from their own /MK when the file draws no state: border, background, a tick turned with the box", async () => {
    for (const on of [true, false]) {
      const img = await saved(false, on);
      const what = on ? "checked" : "unchecked";
      // The bordered box keeps border and background, also unchecked.
      expect(near(pixelAt(img, 20, 200 - 40), red), what).toBe(true);
      expect(near(pixelAt(img, 59, 200 - 40), red), what).toBe(true);
      expect(near(pixelAt(img, 24, 200 - 24), yellow), what).toBe(true);
      // The turned box: its border along all four sides of its rectangle.
      for (const [x, y] of [[100, 50], [139, 50], [120, 21], [120, 80]] as const) {
        expect(near(pixelAt(img, x, 200 - y), blue), `${what} ${x},${y}`).toBe(true);
      }
      const ticks = [ink(img, 23, 23, 57, 57), ink(img, 103, 23, 137, 77)];
      if (!on) {
        expect(ticks, what).toEqual([null, null]);
        continue;
      }
      const [boxed, turned] = ticks;
      // A tick, wider than tall, in the middle of its box.
      expect(boxed, what).not.toBeNull();
      expect(boxed!.right - boxed!.left).toBeGreaterThan(boxed!.bottom - boxed!.top);
      expect(Math.abs((boxed!.left + boxed!.right) / 2 - 40)).toBeLessThan(4);
      // Turned a quarter with its box: taller than wide, centred, whole.
      expect(turned, what).not.toBeNull();
      expect(turned!.bottom - turned!.top).toBeGreaterThan(turned!.right - turned!.left);
      expect(Math.abs((turned!.left + turned!.right) / 2 - 120)).toBeLessThan(4);
      expect(Math.abs((turned!.top + turned!.bottom) / 2 - (200 - 50))).toBeLessThan(4);
      expect(turned!.bottom - turned!.top).toBeGreaterThan(15);
    }
  });

  it("keep the drawing the file has for each state", async () => {
    const on = await saved(true, true);
    expect(near(pixelAt(on, 40, 200 - 40), green)).toBe(true);
    expect(near(pixelAt(on, 120, 200 - 50), green)).toBe(true);
    const off = await saved(true, false);
    expect(near(pixelAt(off, 20, 200 - 40), red)).toBe(true);
    expect(near(pixelAt(off, 40, 200 - 40), [255, 255, 255])).toBe(true);
  });
});
