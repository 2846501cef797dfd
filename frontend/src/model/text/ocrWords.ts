// The recogniser's result turned into `OcrWord`s, and the matrices that put
// recognition-image pixels onto the page. Pure, so the tools page, the
// editor and redaction share it and tests run it without a recogniser.
import { applyMatrix, multiplyMatrix, type Matrix } from "../geometry";
import type { RendererTextItem } from "./pageTextIndex";
import type { OcrPageText, OcrWord } from "../records";

/** Words below this confidence are mostly noise: specks, rules, picture edges. */
export const minWordConfidence = 20;

export interface OcrBox {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export interface OcrBaseline extends OcrBox {
  has_baseline?: boolean;
}

/** What the recogniser's `blocks` output holds, as far as it is read here. */
export interface OcrBlock {
  paragraphs?: {
    lines?: {
      bbox: OcrBox;
      baseline?: OcrBaseline | null;
      words?: { text: string; confidence: number; bbox: OcrBox }[];
    }[];
  }[];
}

export function wordsFromBlocks(blocks: readonly OcrBlock[] | null | undefined): OcrWord[] {
  const out: OcrWord[] = [];
  let line = 0;
  for (const block of blocks ?? []) {
    for (const paragraph of block.paragraphs ?? []) {
      for (const l of paragraph.lines ?? []) {
        const b = l.baseline;
        const usable = !!b && b.x1 !== b.x0 && b.has_baseline !== false;
        const lineHeight = l.bbox.y1 - l.bbox.y0;
        for (const w of l.words ?? []) {
          const text = (w.text ?? "").trim();
          if (text === "" || !(w.confidence >= minWordConfidence)) continue;
          const box = w.bbox;
          let baseline = box.y1;
          if (usable) {
            const cx = (box.x0 + box.x1) / 2;
            baseline = b!.y0 + ((b!.y1 - b!.y0) * (cx - b!.x0)) / (b!.x1 - b!.x0);
          }
          // A baseline above the word or far below it belongs to some other
          // part of the line (a drop cap, a skewed scan): the box is safer.
          if (baseline < box.y0 || baseline > box.y1 + lineHeight / 2) baseline = box.y1;
          out.push({
            text,
            x0: box.x0,
            y0: box.y0,
            x1: box.x1,
            y1: box.y1,
            conf: w.confidence,
            baseline,
            size: Math.max(lineHeight, box.y1 - box.y0),
            line,
          });
        }
        line += 1;
      }
    }
  }
  return out;
}

/** The renderer's viewport, as far as the page transform needs it. */
export interface PointConverter {
  convertToPdfPoint(x: number, y: number): number[];
}

export interface PageTransform {
  /** Canvas pixels to the page's PDF user space. */
  toUser: Matrix;
  /** Canvas pixels to points from the view box's top-left corner, y downwards. */
  toPage: Matrix;
}

export function pageTransform(viewport: PointConverter, view: readonly number[]): PageTransform {
  const [ax = 0, ay = 0] = viewport.convertToPdfPoint(0, 0);
  const [bx = 0, by = 0] = viewport.convertToPdfPoint(1, 0);
  const [cx = 0, cy = 0] = viewport.convertToPdfPoint(0, 1);
  const toUser: Matrix = [bx - ax, by - ay, cx - ax, cy - ay, ax, ay];
  const x0 = view[0] ?? 0;
  const y1 = view[3] ?? 0;
  return { toUser, toPage: multiplyMatrix(toUser, [1, 0, 0, -1, -x0, y1]) };
}

/** True when two boxes overlap with some area (touching edges don't count). */
export function boxesOverlap(a: OcrBox, b: OcrBox): boolean {
  return a.x1 > b.x0 && a.x0 < b.x1 && a.y1 > b.y0 && a.y0 < b.y1;
}

/**
 * Recognised words as the renderer's text items would be for the invisible
 * text the saved file gets, so find searches them before the file is read
 * again. `view` is the page's view box; a line ends with its last word.
 */
export function ocrTextItems(text: OcrPageText, view: readonly number[]): RendererTextItem[] {
  const x0 = view[0] ?? 0;
  const y1 = view[3] ?? 0;
  const m = multiplyMatrix(text.toPage, [1, 0, 0, -1, x0, y1]);
  const [a, b, c, d] = m;
  const out: RendererTextItem[] = [];
  text.words.forEach((word, i) => {
    const str = (word.text ?? "").trim();
    const ww = word.x1 - word.x0;
    const size = word.size || word.y1 - word.y0;
    if (str === "" || !(ww > 0) || !(size > 0)) return;
    const start = applyMatrix(m, word.x0, word.baseline ?? word.y1);
    const next = text.words[i + 1];
    const sameLine = next !== undefined && word.line != null && next.line === word.line;
    out.push({
      str,
      transform: [a, b, -c * size, -d * size, start.x, start.y],
      width: ww * Math.hypot(a, b),
      hasEOL: !sameLine,
    });
  });
  return out;
}
