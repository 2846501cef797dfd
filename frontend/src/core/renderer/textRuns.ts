// The lines of existing text on a page that the existing-text editor lets
// the user retype, joined from the renderer's text items.
import { getPageProxy } from "../loader";
import { pageCache, pageTextContent } from "./pageText";
import type { RendererTextItem, RendererTextStyles, ViewBox } from "../../model/text/pageTextIndex";
import type { Source } from "../../model/model";

// One line of existing text, in page position: from the top-left of the
// page's view box on the unrotated page, y downwards, PDF points.
export interface TextRun {
  // "r" and the index of its first text item on the page.
  id: string;
  x: number;
  // Top of the run's box.
  y: number;
  width: number;
  height: number;
  baseline: number;
  text: string;
  size: number;
  // The renderer's identifier of the run's font on that page.
  fontName: string;
}

// Items of one run: same font, sizes within half a point, baselines within
// 0.2 of the size, and a gap between -0.5 and 1 size.
const sizeTolerance = 0.5;
const baselineTolerance = 0.2;
const maxGap = 1;
const maxOverlap = -0.5;
// A gap wider than this (in sizes) stands for a space the PDF didn't write.
const spaceGap = 0.15;

const startsWithSpace = /^\s/;
const endsWithSpace = /\s$/;

export function extractTextRuns(
  items: readonly RendererTextItem[],
  styles: RendererTextStyles,
  view: ViewBox,
): TextRun[] {
  const x0 = view[0] ?? 0;
  const y1 = view[3] ?? 0;
  const runs: TextRun[] = [];
  let cur: { run: TextRun; end: number } | null = null;

  items.forEach((item, index) => {
    if (!Array.isArray(item.transform)) return;
    const [a = 0, b = 0, c = 0, d = 0, e = 0, f = 0] = item.transform as number[];
    const fontName = item.fontName ?? "";
    const style = styles[fontName];
    // Turned, mirrored or vertical text can't be retyped in a straight box.
    if (Math.abs(b) > 0.001 || Math.abs(c) > 0.001 || a <= 0 || d <= 0 || style?.vertical) {
      cur = null;
      return;
    }
    const size = d;
    if (size < 1) return;
    const ascent = (style?.ascent ?? 0) > 0 ? style!.ascent! : 0.8;
    const descent = (style?.descent ?? 0) < 0 ? style!.descent! : -0.2;
    const x = e - x0;
    const baseline = y1 - f;
    const str = typeof item.str === "string" ? item.str : "";
    const width = item.width ?? 0;
    if (str === "") {
      if (item.hasEOL) cur = null;
      return;
    }
    const gap = cur ? x - cur.end : 0;
    if (
      cur &&
      cur.run.fontName === fontName &&
      Math.abs(cur.run.size - size) < sizeTolerance &&
      Math.abs(cur.run.baseline - baseline) < baselineTolerance * size &&
      gap < maxGap * size &&
      gap > maxOverlap * size
    ) {
      const run = cur.run;
      if (gap > spaceGap * size && !endsWithSpace.test(run.text) && !startsWithSpace.test(str)) {
        run.text += " ";
      }
      run.text += str;
      cur.end = Math.max(cur.end, x + width);
      run.width = cur.end - run.x;
    } else {
      const run: TextRun = {
        id: `r${index}`,
        x,
        y: baseline - ascent * size,
        width,
        height: (ascent - descent) * size,
        baseline,
        text: str,
        size,
        fontName,
      };
      runs.push(run);
      cur = { run, end: x + width };
    }
    if (item.hasEOL) cur = null;
  });

  return runs
    .map((r) => ({ ...r, text: r.text.trimEnd() }))
    .filter((r) => r.text.trim() !== "" && r.width > 0.5);
}

const runsCache = pageCache<TextRun[]>();

// A failure isn't kept: a page whose text failed once (say, while its
// document was still loading) can be opened for editing again.
export async function pageTextRuns(source: Source, index: number): Promise<TextRun[]> {
  const page = await getPageProxy(source.pdf, index);
  return runsCache(page, async () => {
    const { content } = await pageTextContent(source, index);
    return extractTextRuns(content.items, content.styles, page.view);
  });
}
