// The page areas (page space, y down) a stretch of indexed text covers, for
// the redact marks placed over found text. Pure.
import { standardFontMetrics } from "./fontMetrics";
import type { PageTextIndex, TextIndexSegment } from "./pageTextIndex";
import type { Rect } from "./records";
import { spanRect } from "./textFind";

// The renderer gives one width per text item, not per glyph. A character's
// share of it is estimated from a proportional face's widths, which is close
// for most text faces but never exact; every edge is then pushed out by this
// share of the font height, so a redaction box never leaves part of a glyph
// uncovered, however the page's own face spaces its letters.
export const glyphPad = 0.3;

const estimate = standardFontMetrics("helvetica", false, false);

function charWidth(ch: string): number {
  if (/\s/.test(ch)) return estimate.advance(" ");
  const w = estimate.encodable(ch) === ch ? estimate.advance(ch) : 0;
  // Letters the estimate's face lacks (CJK, symbols) count as a full em.
  return w > 0 ? w : 1;
}

/** Where characters a..b of a segment's text start and end along its baseline, in points. */
export function glyphSpan(seg: TextIndexSegment, text: string, a: number, b: number): [number, number] {
  const widths = Array.from({ length: seg.len }, (_, i) => charWidth(text[i] ?? "x"));
  const total = widths.reduce((s, w) => s + w, 0) || 1;
  const scale = seg.width / total;
  let start = 0;
  for (let i = 0; i < a; i++) start += widths[i]!;
  let end = start;
  for (let i = a; i < b; i++) end += widths[i]!;
  return [start * scale, end * scale];
}

// An item's text as the index holds it; white space the index collapsed reads as spaces.
function segmentText(index: PageTextIndex, s: number): string {
  const seg = index.segs[s]!;
  const chars: string[] = Array.from({ length: seg.len }, () => " ");
  for (let i = 0; i < index.seg.length; i++) if (index.seg[i] === s) chars[index.off[i]!] = index.text[i]!;
  return chars.join("");
}

/**
 * The page areas (page space, y down) that cover characters [start, end) of
 * the index's text, one per text item touched, each padded outwards (but
 * never past its item's ends) so whole glyphs are covered.
 */
export function textRangeRects(index: PageTextIndex, start: number, end: number): Rect[] {
  const bySeg = new Map<number, [number, number]>();
  for (let i = Math.max(0, start); i < Math.min(end, index.text.length); i++) {
    const s = index.seg[i]!;
    if (s < 0) continue;
    const o = index.off[i]!;
    const r = bySeg.get(s);
    if (!r) bySeg.set(s, [o, o + 1]);
    else {
      r[0] = Math.min(r[0], o);
      r[1] = Math.max(r[1], o + 1);
    }
  }
  const rects: Rect[] = [];
  for (const [s, [a, b]] of bySeg) {
    const seg = index.segs[s]!;
    const h = seg.asc - seg.desc;
    const [u0, u1] = glyphSpan(seg, segmentText(index, s), a, b);
    const pad = glyphPad * h;
    // The item's own ends are exact: a match that reaches one needs no guess there.
    const lo = a === 0 ? 0 : Math.max(0, u0 - pad);
    const hi = b >= seg.len ? seg.width : Math.min(seg.width, u1 + pad);
    rects.push(spanRect(seg, lo, hi));
  }
  return rects;
}
