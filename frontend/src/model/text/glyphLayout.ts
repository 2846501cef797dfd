// Where the renderer puts each glyph of a page: its operator list replayed
// with the same text state and arithmetic as its canvas drawing (font widths
// and matrix, character and word spacing, horizontal scaling, rise, the text
// matrix and every transform), and the glyphs matched back to the text
// items the page's text index is built from, so a stretch of found or
// selected text can be covered glyph by glyph. Pure: the renderer's operator
// codes and fonts are handed in.

/** The operator codes this replay reads, by the renderer's own names. */
export interface GlyphOps {
  save: number;
  restore: number;
  transform: number;
  beginText: number;
  setCharSpacing: number;
  setWordSpacing: number;
  setHScale: number;
  setLeading: number;
  setLeadingMoveText: number;
  setFont: number;
  setTextRise: number;
  moveText: number;
  setTextMatrix: number;
  nextLine: number;
  showText: number;
  showSpacedText: number;
  nextLineShowText: number;
  nextLineSetSpacingShowText: number;
  setGState: number;
  paintFormXObjectBegin: number;
  paintFormXObjectEnd: number;
}

/** What the replay needs of a font the renderer loaded. */
export interface GlyphFont {
  fontMatrix?: readonly number[];
  vertical?: boolean;
  isType3Font?: boolean;
  bbox?: readonly number[];
}

/** A glyph as the operator list carries it. */
export interface OpGlyph {
  unicode?: string;
  width?: number;
  isSpace?: boolean;
}

/**
 * One drawn glyph in user space: its origin on the baseline, where its
 * advance ends, and how far its ink may reach before the origin and past the
 * end (Type 3 glyphs draw wherever their box says; 0 for other fonts).
 */
export interface PlacedGlyph {
  unicode: string;
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  before: number;
  after: number;
  /** How far its ink may reach above and below the baseline, where its font's box says (Type 3); else NaN. */
  top: number;
  bottom: number;
  /** Vertical writing, whose boxes this replay doesn't place. */
  vertical: boolean;
}

type Matrix = [number, number, number, number, number, number];

const identity: Matrix = [1, 0, 0, 1, 0, 0];
const fontIdentity = [0.001, 0, 0, 0.001, 0, 0];

function multiply(m: readonly number[], n: readonly number[]): Matrix {
  // m applied first, then n (the renderer's Util.transform(n, m)).
  return [
    n[0]! * m[0]! + n[2]! * m[1]!,
    n[1]! * m[0]! + n[3]! * m[1]!,
    n[0]! * m[2]! + n[2]! * m[3]!,
    n[1]! * m[2]! + n[3]! * m[3]!,
    n[0]! * m[4]! + n[2]! * m[5]! + n[4]!,
    n[1]! * m[4]! + n[3]! * m[5]! + n[5]!,
  ];
}

function apply(m: readonly number[], x: number, y: number): [number, number] {
  return [m[0]! * x + m[2]! * y + m[4]!, m[1]! * x + m[3]! * y + m[5]!];
}

interface TextState {
  ctm: Matrix;
  textMatrix: Matrix;
  x: number;
  y: number;
  lineX: number;
  lineY: number;
  charSpacing: number;
  wordSpacing: number;
  hScale: number;
  leading: number;
  rise: number;
  font: GlyphFont | null;
  fontSize: number;
  fontDirection: number;
}

// The renderer hands matrices over as plain or typed arrays.
function asMatrix(v: unknown): Matrix | null {
  if (!Array.isArray(v) && !(ArrayBuffer.isView(v) && !(v instanceof DataView))) return null;
  const m = Array.from(v as ArrayLike<unknown>);
  return m.length === 6 && m.every((n) => typeof n === "number" && Number.isFinite(n)) ? (m as Matrix) : null;
}

/**
 * Every glyph the operator list shows, in drawing order. `fontOf` answers the
 * renderer's font for a font name of a setFont operator (null when unknown:
 * that font's glyphs are then left out, which makes their items inexact).
 */
export function placeGlyphs(
  fnArray: ArrayLike<number>,
  argsArray: ArrayLike<unknown>,
  ops: GlyphOps,
  fontOf: (name: string) => GlyphFont | null,
): PlacedGlyph[] {
  const out: PlacedGlyph[] = [];
  let s: TextState = {
    ctm: identity,
    textMatrix: identity,
    x: 0,
    y: 0,
    lineX: 0,
    lineY: 0,
    charSpacing: 0,
    wordSpacing: 0,
    hScale: 1,
    leading: 0,
    rise: 0,
    font: null,
    fontSize: 0,
    fontDirection: 1,
  };
  const stack: TextState[] = [];
  const setFont = (name: unknown, size: unknown) => {
    s.font = typeof name === "string" ? fontOf(name) : null;
    let fs = typeof size === "number" ? size : 0;
    s.fontDirection = fs < 0 ? -1 : 1;
    if (fs < 0) fs = -fs;
    s.fontSize = fs;
  };
  const moveText = (x: number, y: number) => {
    s.x = s.lineX += x;
    s.y = s.lineY += y;
  };

  const showText = (glyphs: unknown) => {
    if (!Array.isArray(glyphs) || !s.font) return;
    const font = s.font;
    const fontSize = s.fontSize;
    // No matrix is the renderer's way of saying the usual one.
    const fm = asMatrix(font.fontMatrix) ?? fontIdentity;
    const vertical = !!font.vertical;
    const spacingDir = vertical ? 1 : -1;
    const th = s.hScale * s.fontDirection;
    const type3 = !!font.isType3Font;
    // Text space to user space, the renderer's translate and flip included.
    const base = multiply([th, 0, 0, 1, s.x, s.y + s.rise], multiply(s.textMatrix, s.ctm));
    const upScale = Math.hypot(base[2], base[3]);
    const put = (unicode: string, a: number, b: number, before: number, after: number, top = NaN, bottom = NaN) => {
      const [x0, y0] = apply(base, a, 0);
      const [x1, y1] = apply(base, b, 0);
      out.push({ unicode, x0, y0, x1, y1, before, after, top: top * upScale, bottom: bottom * upScale, vertical });
    };
    if (fontSize === 0) return;
    const box = type3 && font.bbox ? Array.from(font.bbox) : [];
    const bbox = box.length === 4 && box.some((v) => v !== 0) ? box : null;
    let x = 0;
    for (const glyph of glyphs) {
      if (typeof glyph === "number") {
        x += (spacingDir * glyph * fontSize) / 1000;
        continue;
      }
      const g = glyph as OpGlyph;
      const spacing = (g.isSpace ? s.wordSpacing : 0) + s.charSpacing;
      const w = g.width ?? 0;
      if (vertical) {
        out.push({ unicode: g.unicode ?? "", x0: NaN, y0: NaN, x1: NaN, y1: NaN, before: 0, after: 0, top: NaN, bottom: NaN, vertical });
        x += w * fontSize * fm[0]! - spacing * s.fontDirection;
        continue;
      }
      // A Type 3 glyph moves by its width through the whole font matrix,
      // translation included, and its spacing doesn't follow the font's direction.
      const advance = type3 ? (fm[0]! * w + fm[4]!) * fontSize : w * fontSize * fm[0]!;
      let before = 0;
      let after = 0;
      let top = NaN;
      let bottom = NaN;
      if (bbox) {
        // The font's box bounds every glyph's ink.
        const lowY = (fm[3]! * bbox[1]! + fm[5]!) * fontSize * s.fontDirection;
        const highY = (fm[3]! * bbox[3]! + fm[5]!) * fontSize * s.fontDirection;
        top = Math.max(lowY, highY);
        bottom = Math.min(lowY, highY);
        const left = (fm[0]! * bbox[0]! + fm[4]!) * fontSize;
        const right = (fm[0]! * bbox[2]! + fm[4]!) * fontSize;
        before = Math.max(0, -Math.min(left, right));
        after = Math.max(0, Math.max(left, right) - advance);
      }
      put(g.unicode ?? "", x, x + advance, before, after, top, bottom);
      x += advance + (type3 ? spacing : spacing * s.fontDirection);
    }
    if (vertical) s.y -= x;
    else s.x += x * th;
  };

  for (let i = 0; i < fnArray.length; i++) {
    const fn = fnArray[i]!;
    const args = (argsArray[i] ?? []) as unknown[];
    const num = (k: number) => (typeof args[k] === "number" ? (args[k] as number) : 0);
    switch (fn) {
      case ops.save:
        stack.push({ ...s });
        break;
      case ops.restore:
        if (stack.length > 0) s = stack.pop()!;
        break;
      case ops.paintFormXObjectBegin:
        stack.push({ ...s });
        {
          const m = asMatrix(args[0]);
          if (m) s.ctm = multiply(m, s.ctm);
        }
        break;
      case ops.paintFormXObjectEnd:
        if (stack.length > 0) s = stack.pop()!;
        break;
      case ops.transform: {
        const m = asMatrix(args.length === 6 ? args : args[0]);
        if (m) s.ctm = multiply(m, s.ctm);
        break;
      }
      case ops.beginText:
        s.textMatrix = identity;
        s.x = s.lineX = 0;
        s.y = s.lineY = 0;
        break;
      case ops.setCharSpacing:
        s.charSpacing = num(0);
        break;
      case ops.setWordSpacing:
        s.wordSpacing = num(0);
        break;
      case ops.setHScale:
        s.hScale = num(0) / 100;
        break;
      case ops.setLeading:
        s.leading = -num(0);
        break;
      case ops.setLeadingMoveText:
        s.leading = num(1);
        moveText(num(0), num(1));
        break;
      case ops.setFont:
        setFont(args[0], args[1]);
        break;
      case ops.setTextRise:
        s.rise = num(0);
        break;
      case ops.moveText:
        moveText(num(0), num(1));
        break;
      case ops.setTextMatrix: {
        const m = asMatrix(args.length === 6 ? args : args[0]);
        if (m) s.textMatrix = m;
        s.x = s.lineX = 0;
        s.y = s.lineY = 0;
        break;
      }
      case ops.nextLine:
        moveText(0, s.leading);
        break;
      case ops.showText:
      case ops.showSpacedText:
        showText(args[0]);
        break;
      case ops.nextLineShowText:
        moveText(0, s.leading);
        showText(args[0]);
        break;
      case ops.nextLineSetSpacingShowText:
        moveText(0, s.leading);
        s.wordSpacing = num(0);
        s.charSpacing = num(1);
        showText(args[2]);
        break;
      case ops.setGState:
        for (const entry of Array.isArray(args[0]) ? (args[0] as unknown[]) : []) {
          if (Array.isArray(entry) && entry[0] === "Font" && Array.isArray(entry[1])) setFont(entry[1][0], entry[1][1]);
        }
        break;
      default:
        break;
    }
  }
  return out;
}

// ---- matching glyphs to text items ---------------------------------------------------

/** A text item as the renderer's text content gives it. */
export interface GlyphTextItem {
  str?: unknown;
  transform?: unknown;
  width?: number;
  dir?: string;
}

/**
 * Per character of an item: where its glyph starts and ends along the item's
 * baseline, in points from the item's origin, and how far it sits above (+)
 * or below the baseline; null for an item whose glyphs couldn't all be
 * matched, which is then covered whole. `top` and `bottom` (NaN where the
 * font doesn't say) bound the glyph's ink above and below its baseline.
 */
export interface CharSpans {
  start: Float64Array;
  end: Float64Array;
  shift: Float64Array;
  top: Float64Array;
  bottom: Float64Array;
}

const whiteSpace = /^\s*$/;

// The renderer's text content folds compatibility forms ("ﬁ" into "fi") and drops glyphs that are format marks.
function textOf(unicode: string): string {
  return unicode.normalize("NFKC");
}

function isSkipped(unicode: string): boolean {
  return unicode === "" || whiteSpace.test(unicode) || /^[\u00ad\u200b-\u200f\u2060-\u2064\ufeff]+$/.test(unicode);
}

/**
 * The glyph spans of every item (same order and length as `items`), matched
 * by the items' origins and text: the renderer builds each item from the
 * same glyphs, in the same order, dropping white space and inserting spaces
 * where glyphs stand apart.
 */
export function matchItemGlyphs(items: readonly GlyphTextItem[], glyphs: readonly PlacedGlyph[]): (CharSpans | null)[] {
  const shown: number[] = [];
  for (let j = 0; j < glyphs.length; j++) if (!isSkipped(glyphs[j]!.unicode)) shown.push(j);
  let cursor = 0;
  return items.map((item) => {
    if (typeof item.str !== "string" || !Array.isArray(item.transform) || item.str.length === 0) return null;
    if (item.dir === "rtl") return null;
    const str = item.str;
    const [a = 0, b = 0, c = 0, d = 0, e = 0, f = 0] = item.transform as number[];
    const ab = Math.hypot(a, b) || 1;
    const h = Math.hypot(c, d) || ab;
    const ux = a / ab;
    const uy = b / ab;
    // The up direction, square to the baseline.
    const vx = -uy;
    const vy = ux;
    const n = str.length;
    const spans: CharSpans = {
      start: new Float64Array(n),
      end: new Float64Array(n),
      shift: new Float64Array(n),
      top: new Float64Array(n).fill(NaN),
      bottom: new Float64Array(n).fill(NaN),
    };
    if (whiteSpace.test(str)) {
      // A space item stands for a gap: its box is the item itself.
      spans.start.fill(0);
      spans.end.fill(item.width ?? 0);
      return spans;
    }
    const along = (x: number, y: number) => (x - e) * ux + (y - f) * uy;
    const across = (x: number, y: number) => (x - e) * vx + (y - f) * vy;
    const tolerance = 0.02 * h + 0.01;
    const first = str.replace(/^\s+/, "");
    // The item starts at its first glyph: find it from where the last item ended, else anywhere.
    const startsHere = (k: number) => {
      const g = glyphs[shown[k]!]!;
      if (g.vertical || Math.hypot(g.x0 - e, g.y0 - f) > tolerance) return false;
      const t = textOf(g.unicode);
      return t !== "" && (first.startsWith(t) || first.startsWith(g.unicode));
    };
    let k = -1;
    for (let i = cursor; i < shown.length && k < 0; i++) if (startsHere(i)) k = i;
    for (let i = 0; i < cursor && k < 0; i++) if (startsHere(i)) k = i;
    if (k < 0) return null;
    const gaps: number[] = [];
    let lastEnd = 0;
    let pos = 0;
    while (pos < n) {
      const ch = str[pos]!;
      if (/\s/.test(ch)) {
        gaps.push(pos);
        pos++;
        continue;
      }
      if (k >= shown.length) return null;
      const g = glyphs[shown[k]!]!;
      if (g.vertical) return null;
      const t = textOf(g.unicode);
      const len = str.startsWith(t, pos) ? t.length : str.startsWith(g.unicode, pos) ? g.unicode.length : 0;
      if (len === 0) return null;
      const s0 = along(g.x0, g.y0);
      const s1 = along(g.x1, g.y1);
      const lo = Math.min(s0, s1) - g.before;
      const hi = Math.max(s0, s1) + g.after;
      const q = across(g.x0, g.y0);
      // A glyph off the item's line is not one of its glyphs.
      if (Math.abs(q) > h || lo < -h || hi > (item.width ?? 0) + h) return null;
      for (const gap of gaps.splice(0)) {
        spans.start[gap] = lastEnd;
        spans.end[gap] = Math.max(lastEnd, lo);
      }
      for (let i = pos; i < pos + len; i++) {
        spans.start[i] = lo;
        spans.end[i] = hi;
        spans.shift[i] = q;
        spans.top[i] = q + g.top;
        spans.bottom[i] = q + g.bottom;
      }
      lastEnd = hi;
      pos += len;
      k++;
    }
    for (const gap of gaps) {
      spans.start[gap] = lastEnd;
      spans.end[gap] = Math.max(lastEnd, item.width ?? 0);
    }
    cursor = k;
    return spans;
  });
}
