// The ink and paper colours under a box of a drawn page canvas.
import { defaultInkColors, inkColorsOf, inkWindow, type InkColors } from "../../model/inkColors";

/** Colours of the box x0..x1, y0..y1 (canvas pixels, corners in any order); black on white when unreadable. */
export function sampleColors(canvas: HTMLCanvasElement, x0: number, y0: number, x1: number, y1: number): InkColors {
  const win = inkWindow(canvas.width, canvas.height, x0, y0, x1, y1);
  if (!win) return { ...defaultInkColors };
  try {
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (!ctx) return { ...defaultInkColors };
    const pixels = ctx.getImageData(win.left, win.top, win.width, win.height);
    return inkColorsOf(pixels.data, win, x0, y0, x1, y1);
  } catch {
    // A tainted or lost canvas can't be read; the cover then starts black on white.
    return { ...defaultInkColors };
  }
}
