// The ink and paper colours of a box of a rendered page: the paper is the
// median of a ring of pixels round the box, the ink the mean of the pixels
// inside that differ most from it. Pure: works on RGBA pixel data.

export interface InkColors {
  text: string;
  bg: string;
}

export const defaultInkColors: Readonly<InkColors> = Object.freeze({ text: "#000000", bg: "#ffffff" });

// Pixels round the box that count as paper.
export const inkRing = 3;
// Share of the inside pixels, those furthest from the paper, that make the ink.
const inkShare = 0.12;
// Below this distance from the paper the box holds no ink.
const minInkDistance = 40;

const hex2 = (v: number) => Math.min(255, Math.max(0, Math.round(v))).toString(16).padStart(2, "0");
const hexColor = (r: number, g: number, b: number) => `#${hex2(r)}${hex2(g)}${hex2(b)}`;

export interface PixelWindow {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The pixels to read for a box (corners in any order) of a canvas; null when too small to sample. */
export function inkWindow(canvasW: number, canvasH: number, x0: number, y0: number, x1: number, y1: number): PixelWindow | null {
  const left = Math.max(0, Math.floor(Math.min(x0, x1)) - inkRing);
  const top = Math.max(0, Math.floor(Math.min(y0, y1)) - inkRing);
  const right = Math.min(canvasW, Math.ceil(Math.max(x0, x1)) + inkRing);
  const bottom = Math.min(canvasH, Math.ceil(Math.max(y0, y1)) + inkRing);
  if (right - left <= 2 || bottom - top <= 2) return null;
  return { left, top, width: right - left, height: bottom - top };
}

const median = (list: number[]) => {
  if (list.length === 0) return 255;
  list.sort((a, b) => a - b);
  return list[Math.floor(list.length / 2)]!;
};

/** The colours of the box (x0..x1, y0..y1 in canvas pixels) inside the window's pixels. */
export function inkColorsOf(
  data: ArrayLike<number>,
  win: PixelWindow,
  x0: number,
  y0: number,
  x1: number,
  y1: number,
): InkColors {
  const minX = Math.min(x0, x1) - win.left;
  const maxX = Math.max(x0, x1) - win.left;
  const minY = Math.min(y0, y1) - win.top;
  const maxY = Math.max(y0, y1) - win.top;
  const inside: [number, number, number][] = [];
  const ring: [number[], number[], number[]] = [[], [], []];
  for (let r = 0; r < win.height; r++) {
    for (let c = 0; c < win.width; c++) {
      const i = (r * win.width + c) * 4;
      if ((data[i + 3] ?? 0) < 8) continue;
      const R = data[i]!;
      const G = data[i + 1]!;
      const B = data[i + 2]!;
      if (c >= minX && c < maxX && r >= minY && r < maxY) inside.push([R, G, B]);
      else {
        ring[0].push(R);
        ring[1].push(G);
        ring[2].push(B);
      }
    }
  }
  const paper = ring.map(median) as [number, number, number];
  const bg = hexColor(...paper);
  if (inside.length === 0) return { text: "#000000", bg };
  const dist = (p: [number, number, number]) =>
    Math.abs(p[0] - paper[0]) + Math.abs(p[1] - paper[1]) + Math.abs(p[2] - paper[2]);
  const ranked = inside.map((p) => ({ p, d: dist(p) })).sort((a, b) => b.d - a.d);
  if (ranked[0]!.d < minInkDistance) {
    const luminance = 0.299 * paper[0] + 0.587 * paper[1] + 0.114 * paper[2];
    return { text: luminance > 128 ? "#000000" : "#ffffff", bg };
  }
  const kept = ranked.slice(0, Math.max(1, Math.floor(inkShare * ranked.length)));
  const mean = (ch: 0 | 1 | 2) => kept.reduce((s, k) => s + k.p[ch], 0) / kept.length;
  return { text: hexColor(mean(0), mean(1), mean(2)), bg };
}
