// Finding text in pages: the matching rules over a page's text index, the
// page areas of a match, and the walk over every page of a document that
// publishes its results as it goes. Pure: the page indices come from the
// caller, so the page and Node tests run the same code.

import type { CharSpans } from "./glyphLayout";
import type { Rect } from "../geometry";
import type { Doc } from "../model";
import { lowerKeepLength, type PageFindText, type PageTextIndex, type TextIndexSegment } from "./pageTextIndex";

/** White-space runs made one space, then trimmed. */
export function collapseSpaces(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

const wordChar = /^[\p{L}\p{N}_]$/u;

/** A Unicode letter, a Unicode number or "_"; nothing counts as no word character. */
export function isWordChar(ch: string | undefined): boolean {
  return ch !== undefined && wordChar.test(ch);
}

/** Occurrences of `q` in `hay`, left to right, never overlapping. */
function occurrences(hay: string, q: string, wholeWord: boolean): [number, number][] {
  const out: [number, number][] = [];
  let from = 0;
  for (;;) {
    const p = hay.indexOf(q, from);
    if (p < 0) break;
    const end = p + q.length;
    if (wholeWord && (isWordChar(hay[p - 1]) || isWordChar(hay[end]))) {
      from = p + 1;
      continue;
    }
    out.push([p, end]);
    from = end;
  }
  return out;
}

/**
 * The [start, end) character ranges of the query's matches in the page's
 * text. A word hyphenated at a line end also matches as readers join it,
 * without its hyphen; such a match spans the hyphen and both lines' parts.
 */
export function findInPageText(
  index: PageFindText,
  query: string,
  matchCase: boolean,
  wholeWord: boolean,
): [number, number][] {
  const q0 = collapseSpaces(query);
  if (q0 === "") return [];
  const q = matchCase ? q0 : lowerKeepLength(q0);
  const hay = matchCase ? index.text : index.lower;
  const found = occurrences(hay, q, wholeWord);
  const breaks = index.breaks;
  if (!breaks || breaks.length === 0) return found;
  // The text without its line-end hyphens, and where each of its characters stands in the text.
  const at: number[] = [];
  let joined = "";
  for (let i = 0, k = 0; i < hay.length; i++) {
    if (k < breaks.length && breaks[k] === i) {
      k++;
      continue;
    }
    at.push(i);
    joined += hay[i];
  }
  const spansBreak = (s: number, e: number) => {
    for (const b of breaks) if (b > s && b < e) return true;
    return false;
  };
  const rejoined = occurrences(joined, q, wholeWord)
    .map(([p, e]): [number, number] => [at[p]!, at[e - 1]! + 1])
    .filter(([s, e]) => spansBreak(s, e));
  if (rejoined.length === 0) return found;
  // Both readings in text order; where they overlap the earlier one stands.
  const all = [...found, ...rejoined].sort((a, b) => a[0] - b[0] || b[1] - a[1]);
  const out: [number, number][] = [];
  for (const m of all) if (out.length === 0 || m[0] >= out[out.length - 1]![1]) out.push(m);
  return out;
}

/** The page-space box of characters `from`..`to` (offsets, inclusive) of one text item. */
export function segmentRect(s: TextIndexSegment, from: number, to: number): Rect {
  // The renderer gives one advance per item, so each code unit gets an equal share.
  const len = s.len || 1;
  return spanRect(s, (s.width * from) / len, (s.width * (to + 1)) / len);
}

/** The page-space box of an item's stretch from `p0` to `p1` points along its baseline. */
export function spanRect(s: TextIndexSegment, p0: number, p1: number): Rect {
  const xs: number[] = [];
  const ys: number[] = [];
  for (const p of [p0, p1]) {
    for (const q of [s.desc, s.asc]) {
      xs.push(s.ox + s.ux * p + s.vx * q);
      ys.push(s.oy + s.uy * p + s.vy * q);
    }
  }
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
}

/**
 * The box of characters `from`..`to` (offsets, inclusive) of one item from
 * where its glyphs really stand (`matchItemGlyphs`), or null when they aren't
 * known: a share of the item's width sits off by the difference between the
 * letters' widths, a letter or more on a proportional font.
 */
function glyphSegmentRect(s: TextIndexSegment, from: number, to: number, known: CharSpans | null | undefined): Rect | null {
  if (!known || known.start.length !== s.len) return null;
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = from; i <= to; i++) {
    lo = Math.min(lo, known.start[i]!);
    hi = Math.max(hi, known.end[i]!);
  }
  return hi > lo ? spanRect(s, lo, hi) : null;
}

/**
 * The page-space rectangles of the characters [start, end), merged per line:
 * placed from the glyphs where `spans` (by item) knows them, else from equal
 * shares of each item's width.
 */
export function matchRects(
  index: PageTextIndex,
  start: number,
  end: number,
  spans: readonly (CharSpans | null)[] | null = null,
): Rect[] {
  const rects: Rect[] = [];
  let i = start;
  while (i < end) {
    const s = index.seg[i]!;
    if (s < 0) {
      i++;
      continue;
    }
    let j = i;
    while (j + 1 < end && index.seg[j + 1] === s) j++;
    const seg = index.segs[s]!;
    const from = index.off[i]!;
    const to = index.off[j]!;
    rects.push(glyphSegmentRect(seg, from, to, spans?.[seg.item]) ?? segmentRect(seg, from, to));
    i = j + 1;
  }
  return mergeLineRects(rects);
}

/** The page-space box of every word (run of characters between spaces) of the page, placed as `matchRects` places matches. */
export function pageWordRects(index: PageTextIndex, spans: readonly (CharSpans | null)[] | null = null): Rect[] {
  const out: Rect[] = [];
  for (const m of index.text.matchAll(/\S+/g)) out.push(...matchRects(index, m.index, m.index + m[0].length, spans));
  return out;
}

/** Rectangles joined per line: sorted top to bottom, then left to right. */
export function mergeLineRects(rects: readonly Rect[]): Rect[] {
  const sorted = rects
    .filter((r) => r.width > 0 && r.height > 0)
    .sort((a, b) => a.y + a.height / 2 - (b.y + b.height / 2) || a.x - b.x);
  const merged: Rect[] = [];
  for (const r of sorted) {
    const into = merged.find((m) => {
      const overlap = Math.min(m.y + m.height, r.y + r.height) - Math.max(m.y, r.y);
      const gap = Math.max(r.x - (m.x + m.width), m.x - (r.x + r.width));
      return overlap > 0.5 * Math.min(m.height, r.height) && gap < 1.5 * Math.max(m.height, r.height);
    });
    if (!into) {
      merged.push({ ...r });
      continue;
    }
    const x0 = Math.min(into.x, r.x);
    const y0 = Math.min(into.y, r.y);
    into.width = Math.max(into.x + into.width, r.x + r.width) - x0;
    into.height = Math.max(into.y + into.height, r.y + r.height) - y0;
    into.x = x0;
    into.y = y0;
  }
  return merged.sort((a, b) => a.y - b.y || a.x - b.x);
}

// ---- searching a whole document -------------------------------------------------------

export interface FindMatch {
  pageKey: string;
  /** The page's place in the document when the search ran. */
  pageIndex: number;
  rects: Rect[];
}

export interface FindOptions {
  query: string;
  matchCase: boolean;
  wholeWord: boolean;
}

/** What decides whether a new search is the same one over changed pages. */
export function findKey(o: FindOptions): string {
  return JSON.stringify([collapseSpaces(o.query), o.matchCase, o.wholeWord]);
}

export interface SearchRun {
  doc: Doc;
  options: FindOptions;
  /** The page the user was on when the search started. */
  startPage: number;
  /** The same search over changed pages: keep the current match, choose none. */
  rerun: boolean;
  /** The page's text, or null when it can't be read (the page is skipped). */
  textOf: (pageIndex: number) => Promise<PageFindText | null>;
  /** The page's whole text index, asked for only where the text matches, for the matches' areas. */
  indexOf: (pageIndex: number) => Promise<PageTextIndex | null>;
  /** Where the glyphs of each of the page's text items stand, asked for with its index; null where unknown. */
  spansOf?: (pageIndex: number) => Promise<readonly (CharSpans | null)[] | null>;
  cancelled: () => boolean;
  now: () => number;
  /** The matches so far; `choose` is the index to make current, when this publication chooses one. */
  publish: (matches: FindMatch[], choose: number | null, done: boolean) => void;
}

// Partial results at most this often, so a long document shows its count and
// first hit early without a render per page.
export const publishEveryMs = 150;

/** Walks the pages in order; resolves false when it was cancelled before its end. */
export async function searchDocument(run: SearchRun): Promise<boolean> {
  const { doc, options } = run;
  const matches: FindMatch[] = [];
  let chosen = false;
  let last = run.now();
  const choice = (final: boolean): number | null => {
    if (run.rerun || chosen) return null;
    const on = matches.findIndex((m) => m.pageIndex >= run.startPage);
    if (on >= 0) {
      chosen = true;
      return on;
    }
    // Nothing from the starting page on: wrap to the document's first match.
    if (final && matches.length > 0) {
      chosen = true;
      return 0;
    }
    return null;
  };
  for (let i = 0; i < doc.pages.length; i++) {
    const page = doc.pages[i]!;
    if (page.kind !== "src" || !doc.sources[page.srcId]) continue;
    const find = (text: PageFindText) => findInPageText(text, options.query, options.matchCase, options.wholeWord);
    let index: PageTextIndex | null = null;
    let spans: readonly (CharSpans | null)[] | null = null;
    let found: [number, number][] = [];
    try {
      const text = await run.textOf(i);
      found = text ? find(text) : [];
      if (found.length > 0 && !run.cancelled()) {
        index = await run.indexOf(i);
        // Read again since: its own text is the one its areas belong to.
        if (index && index.text !== text!.text) found = find(index);
        // Unread glyphs leave the matches where shares of their items put them.
        if (index && found.length > 0 && run.spansOf && !run.cancelled()) spans = await run.spansOf(i).catch(() => null);
      }
    } catch {
      index = null;
    }
    if (run.cancelled()) return false;
    if (index) {
      for (const [start, end] of found) {
        matches.push({ pageKey: page.key, pageIndex: i, rects: matchRects(index, start, end, spans) });
      }
    }
    const t = run.now();
    if (t - last > publishEveryMs) {
      last = t;
      run.publish([...matches], choice(false), false);
    }
  }
  run.publish(matches, choice(true), true);
  return true;
}

export interface PageHit {
  rects: Rect[];
  current: boolean;
}

/** The matches grouped by page key, in match order, the current one marked. */
export function hitsByPage(matches: readonly FindMatch[], current: number): Map<string, PageHit[]> {
  const out = new Map<string, PageHit[]>();
  matches.forEach((m, i) => {
    const list = out.get(m.pageKey) ?? [];
    list.push({ rects: m.rects, current: i === current });
    out.set(m.pageKey, list);
  });
  return out;
}

/** The next (+1) or previous (-1) match, wrapping; -1 when there are none. */
export function stepMatch(count: number, current: number, direction: 1 | -1): number {
  if (count === 0) return -1;
  if (current < 0) return direction > 0 ? 0 : count - 1;
  return (current + direction + count) % count;
}

/** The find bar's count: "" while nothing is asked, else "n of m", "Searching…" or "No results". */
export function findCountText(query: string, count: number, current: number, searching: boolean): string {
  if (collapseSpaces(query) === "") return "";
  if (count > 0) return `${current >= 0 ? current + 1 : "–"} of ${count}${searching ? "+" : ""}`;
  return searching ? "Searching…" : "No results";
}
