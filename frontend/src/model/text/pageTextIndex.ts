// A searchable index of one page's text, built from the renderer's text
// items: the text as one string (white space collapsed, spaces where items
// of one line stand apart) with, per character, the item it came from and
// its place in that item, so a match can be turned back into page areas.
// Pure: no DOM.

// What the renderer gives per text item and per font; items of marked
// content have neither `str` nor `transform`.
export interface RendererTextItem {
  str?: unknown;
  transform?: unknown;
  width?: number;
  fontName?: string;
  hasEOL?: boolean;
  dir?: string;
}

export interface RendererTextStyle {
  ascent?: number;
  descent?: number;
  vertical?: boolean;
}

export type RendererTextStyles = Record<string, RendererTextStyle | undefined>;

// [x0, y0, x1, y1] in PDF user space.
export type ViewBox = readonly number[];

// The geometry of one non-empty text item, in page space (y downwards).
export interface TextIndexSegment {
  ox: number;
  oy: number;
  // Unit vector along the baseline.
  ux: number;
  uy: number;
  // Unit vector pointing up from the baseline.
  vx: number;
  vy: number;
  width: number;
  asc: number;
  desc: number;
  // UTF-16 code units of the item's text.
  len: number;
  // The item's place in the renderer's list.
  item: number;
}

/** The part of a page's text index that find matches in. */
export interface PageFindText {
  text: string;
  // Same length as `text`, index for index.
  lower: string;
  /**
   * Ascending places in `text` of hyphens that ended a line after a letter
   * and were joined to the next line: readers of the text leave them out of
   * the word ("Trace-" then "Monkey" reads "TraceMonkey").
   */
  breaks?: Int32Array;
}

export interface PageTextIndex extends PageFindText {
  // Per character: its segment, or -1 for an inserted space.
  seg: Int32Array;
  // Per character: its position within the segment's text.
  off: Int32Array;
  segs: TextIndexSegment[];
}

// Lower case that never changes a character's length, so `lower` and `text`
// stay aligned ("İ" lowers to two code units and is kept as it is).
export function lowerKeep(ch: string): string {
  const lower = ch.toLowerCase();
  return lower.length === ch.length ? lower : ch;
}

export function lowerKeepLength(text: string): string {
  let out = "";
  for (const ch of text) out += lowerKeep(ch);
  return out;
}

const whiteSpace = /\s/;
// What a line can end a hyphenated word with: the hyphen-minus, the Unicode
// hyphen and the soft hyphen.
const lineHyphens = new Set(["-", "\u2010", "\u00ad"]);
const wordLetter = /^[\p{L}\p{N}]$/u;

// A space between items of one line that stand more than this apart.
const spaceGap = 0.2;
// Baselines closer than this (in font heights) are one line.
const sameLine = 0.5;

export function buildPageTextIndex(
  items: readonly RendererTextItem[],
  styles: RendererTextStyles,
  view: ViewBox,
): PageTextIndex {
  const x0 = view[0] ?? 0;
  const y1 = view[3] ?? 0;
  const chars: string[] = [];
  const seg: number[] = [];
  const off: number[] = [];
  const segs: TextIndexSegment[] = [];
  const push = (ch: string, s: number, o: number) => {
    if (whiteSpace.test(ch)) {
      if (chars.length === 0 || chars[chars.length - 1] === " ") return;
      ch = " ";
    }
    chars.push(ch);
    seg.push(s);
    off.push(o);
  };
  const breaks: number[] = [];
  let prev: { f: number; end: number; horizontal: boolean } | null = null;

  for (const [itemIndex, item] of items.entries()) {
    if (typeof item.str !== "string" || !Array.isArray(item.transform)) continue;
    const [a = 0, b = 0, c = 0, d = 0, e = 0, f = 0] = item.transform as number[];
    const cd = Math.hypot(c, d);
    const ab = Math.hypot(a, b);
    const h = cd || ab || 1;
    const horizontal = Math.abs(b) < 0.001 && Math.abs(c) < 0.001 && a > 0;
    const str = item.str;
    if (str !== "") {
      if (
        prev &&
        prev.horizontal &&
        horizontal &&
        Math.abs(prev.f - f) < sameLine * h &&
        e > prev.end + spaceGap * h
      ) {
        push(" ", -1, 0);
      }
      const style = item.fontName ? styles[item.fontName] : undefined;
      const ascent = style?.ascent ?? 0;
      const descent = style?.descent ?? 0;
      const width = item.width ?? 0;
      const index = segs.length;
      segs.push({
        ox: e - x0,
        oy: y1 - f,
        ux: a / (ab || 1),
        uy: -b / (ab || 1),
        vx: c / (cd || 1),
        vy: -d / (cd || 1),
        width,
        asc: ascent > 0 ? h * ascent : h * 0.8,
        desc: descent < 0 ? h * descent : h * -0.2,
        len: str.length,
        item: itemIndex,
      });
      for (let i = 0; i < str.length; i++) push(str[i]!, index, i);
      prev = { f, end: e + width, horizontal };
    }
    if (item.hasEOL) {
      // A word hyphenated at the line end is joined, the hyphen kept.
      const last = chars.length - 1;
      if (last >= 0 && lineHyphens.has(chars[last]!)) {
        if (last > 0 && wordLetter.test(chars[last - 1]!)) breaks.push(last);
      } else if (last >= 0) {
        push(" ", -1, 0);
      }
      prev = null;
    }
  }
  const text = chars.join("");
  return {
    text,
    lower: chars.map(lowerKeep).join(""),
    seg: Int32Array.from(seg),
    off: Int32Array.from(off),
    segs,
    breaks: Int32Array.from(breaks),
  };
}
