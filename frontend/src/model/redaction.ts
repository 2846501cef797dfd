// Redact marks: which pages carry them, the command that places them over
// found text, and the page areas a stretch of indexed text covers. Pure.
import type { EditCommand } from "./history";
import { makeId } from "./ids";
import type { Doc, PageRef } from "./model";
import { standardFontMetrics } from "./fontMetrics";
import type { PageTextIndex, TextIndexSegment } from "./pageTextIndex";
import { spanRect } from "./textFind";
import type { OverlayObject, Rect, RedactObject } from "./records";

export function isRedactMark(o: OverlayObject): o is RedactObject {
  return o.kind === "redact";
}

export function pagesWithRedactions(doc: Doc): PageRef[] {
  return doc.pages.filter((p) => (doc.overlays[p.key] ?? []).some(isRedactMark));
}

/** One mark per rectangle, a point larger on every side; null when there is none. */
export function redactMatchesCommand(doc: Doc, rects: Readonly<Record<string, readonly Rect[]>>): EditCommand | null {
  const added: Record<string, RedactObject[]> = {};
  const before: Record<string, OverlayObject[] | undefined> = {};
  let count = 0;
  for (const [key, list] of Object.entries(rects)) {
    if (!list || list.length === 0) continue;
    added[key] = list.map((r) => ({
      id: makeId("ov"),
      kind: "redact",
      x: r.x - 1,
      y: r.y - 1,
      width: r.width + 2,
      height: r.height + 2,
      rotation: 0,
      opacity: 1,
    }));
    before[key] = Object.hasOwn(doc.overlays, key) ? doc.overlays[key] : undefined;
    count += list.length;
  }
  if (count === 0) return null;
  return {
    label: count > 1 ? `Mark ${count} areas for redaction` : "Mark for redaction",
    apply: (d) => {
      const overlays = { ...d.overlays };
      for (const [key, marks] of Object.entries(added)) overlays[key] = [...(overlays[key] ?? []), ...marks];
      return { ...d, overlays };
    },
    revert: (d) => {
      const overlays = { ...d.overlays };
      for (const key of Object.keys(added)) {
        const old = before[key];
        if (old === undefined) delete overlays[key];
        else overlays[key] = old;
      }
      return { ...d, overlays };
    },
  };
}

// ---- the areas a stretch of text covers ------------------------------------------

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
