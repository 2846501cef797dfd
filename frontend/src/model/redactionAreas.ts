// The page areas (page space, y down) a stretch of indexed text covers, for
// the redact marks placed over found or selected text. Pure.
import type { CharSpans } from "./text/glyphLayout";
import type { PageTextIndex } from "./text/pageTextIndex";
import type { Rect } from "./records";
import { spanRect } from "./text/textFind";

// A glyph's ink may stand a little outside its advance (italics, overhangs
// of round letters): each end of a covered stretch goes out by this share of
// the font height, well short of the next word's letters.
export const glyphEdgePad = 0.06;

/**
 * The page areas (page space, y down) that cover characters [start, end) of
 * the index's text, one per text item touched: from the glyphs' own places
 * where `spans` (by item, see `matchItemGlyphs`) knows them, else the whole
 * item, since a share of an item's width is only a guess. Null when some
 * character of the stretch has no area to cover it (an item of no width).
 */
export function textRangeRects(
  index: PageTextIndex,
  start: number,
  end: number,
  spans: readonly (CharSpans | null)[] | null = null,
): Rect[] | null {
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
    if (!(seg.width > 0) || !Number.isFinite(seg.width)) return null;
    const known = spans?.[seg.item];
    if (!known || known.start.length !== seg.len) {
      rects.push(spanRect(seg, 0, seg.width));
      continue;
    }
    let lo = Infinity;
    let hi = -Infinity;
    let asc = seg.asc;
    let desc = seg.desc;
    for (let i = a; i < b; i++) {
      lo = Math.min(lo, known.start[i]!);
      hi = Math.max(hi, known.end[i]!);
      const q = known.shift[i]!;
      asc = Math.max(asc, q + seg.asc, Number.isNaN(known.top[i]!) ? -Infinity : known.top[i]!);
      desc = Math.min(desc, q + seg.desc, Number.isNaN(known.bottom[i]!) ? Infinity : known.bottom[i]!);
    }
    if (!(hi > lo)) {
      // Glyphs of no advance (marks over a letter) are placed by a font we don't read: the item, whole.
      rects.push(spanRect(seg, 0, seg.width));
      continue;
    }
    const pad = glyphEdgePad * (seg.asc - seg.desc);
    rects.push(spanRect({ ...seg, asc: asc + pad, desc: desc - pad }, lo - pad, hi + pad));
  }
  return rects;
}

/** A stretch of one text item: its place in the renderer's list and characters [from, to). */
export interface ItemRange {
  item: number;
  from: number;
  to: number;
}

/** The areas over stretches of text items (selected text), placed as `textRangeRects` places them. */
export function itemRangesRects(
  index: PageTextIndex,
  ranges: readonly ItemRange[],
  spans: readonly (CharSpans | null)[] | null = null,
): Rect[] {
  const segOf = new Map<number, number>();
  index.segs.forEach((seg, s) => segOf.set(seg.item, s));
  const rects: Rect[] = [];
  for (const { item, from, to } of ranges) {
    const s = segOf.get(item);
    if (s === undefined) continue;
    let first = -1;
    let last = -1;
    for (let i = 0; i < index.text.length; i++) {
      if (index.seg[i] !== s || index.off[i]! < from || index.off[i]! >= to) continue;
      if (first < 0) first = i;
      last = i;
    }
    if (first < 0) continue;
    rects.push(...(textRangeRects(index, first, last + 1, spans) ?? []));
  }
  return rects;
}
