// How a font face measures text. The page and the build worker both measure
// with these functions, so a saved page breaks its lines exactly where the
// editor showed them. Pure: no DOM, safe inside a worker.
import fontkit from "@pdf-lib/fontkit";
import { Encodings, Font, FontNames } from "@pdf-lib/standard-fonts";

// All lengths are fractions of the font size.
export interface FontMetrics {
  // Width of the text at size 1.
  advance(text: string): number;
  // The text with every character the face can't show replaced by "?";
  // a newline is always kept.
  encodable(text: string): string;
  ascent: number;
  descent: number;
  underlineOffset: number;
  underlineThickness: number;
  xHeight: number;
}

export type StandardFamily = "helvetica" | "times" | "courier";

/** `standardFontMetrics`'s shape, for pure layout that is handed it instead of importing it. */
export type StandardMetricsFor = (family: string, bold: boolean, italic: boolean) => FontMetrics;

// ---- standard-14 faces -------------------------------------------------------

// Indexed by (bold 1) + (italic 2).
const standardFaces: Record<StandardFamily, readonly FontNames[]> = {
  helvetica: [
    FontNames.Helvetica,
    FontNames.HelveticaBold,
    FontNames.HelveticaOblique,
    FontNames.HelveticaBoldOblique,
  ],
  times: [
    FontNames.TimesRoman,
    FontNames.TimesRomanBold,
    FontNames.TimesRomanItalic,
    FontNames.TimesRomanBoldItalic,
  ],
  courier: [
    FontNames.Courier,
    FontNames.CourierBold,
    FontNames.CourierOblique,
    FontNames.CourierBoldOblique,
  ],
};

// The drawn text uses the fonts' own vertical metrics, not the AFM's, so the
// box heights come from these per-family values (units of 2048).
const standardVertical: Record<StandardFamily, { ascent: number; descent: number }> = {
  helvetica: { ascent: 1854, descent: 434 },
  times: { ascent: 1825, descent: 443 },
  courier: { ascent: 1705, descent: 615 },
};

export function isStandardFamily(family: string): family is StandardFamily {
  return family === "helvetica" || family === "times" || family === "courier";
}

const winAnsi = Encodings.WinAnsi;

function winAnsiEncodable(cp: number): boolean {
  return winAnsi.canEncodeUnicodeCodePoint(cp);
}

function replaceUnencodable(text: string, keep: (cp: number) => boolean): string {
  let out = "";
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    out += ch === "\n" || keep(cp) ? ch : "?";
  }
  return out;
}

const standardCache = new Map<string, FontMetrics>();

// Widths straight from the AFM tables, with no kerning: the writer draws
// standard-font text glyph by glyph, so kerned widths would disagree with it.
export function standardFontMetrics(family: string, bold: boolean, italic: boolean): FontMetrics {
  const fam: StandardFamily = isStandardFamily(family) ? family : "helvetica";
  const key = `${fam}|${bold ? 1 : 0}|${italic ? 1 : 0}`;
  const cached = standardCache.get(key);
  if (cached) return cached;

  const font = Font.load(standardFaces[fam][(bold ? 1 : 0) + (italic ? 2 : 0)]!);
  const question = font.getWidthOfGlyph("question") ?? 500;
  const widthOf = new Map<number, number>();
  const glyphWidth = (cp: number): number => {
    let w = widthOf.get(cp);
    if (w === undefined) {
      w = winAnsiEncodable(cp)
        ? (font.getWidthOfGlyph(winAnsi.encodeUnicodeCodePoint(cp).name) ?? 0)
        : question;
      widthOf.set(cp, w);
    }
    return w;
  };
  const v = standardVertical[fam];
  const metrics: FontMetrics = {
    advance(text) {
      let sum = 0;
      for (const ch of text) sum += glyphWidth(ch.codePointAt(0)!);
      return sum / 1000;
    },
    encodable: (text) => replaceUnencodable(text, winAnsiEncodable),
    ascent: v.ascent / 2048,
    descent: v.descent / 2048,
    underlineOffset: -(font.UnderlinePosition ?? -100) / 1000,
    underlineThickness: (font.UnderlineThickness ?? 50) / 1000,
    xHeight: (font.XHeight ?? 520) / 1000,
  };
  standardCache.set(key, metrics);
  return metrics;
}

// ---- font files ----------------------------------------------------------------

// The tables fontkit reads but its typings leave out.
interface Os2Table {
  fsSelection?: { useTypoMetrics?: boolean };
  typoAscender?: number;
  typoDescender?: number;
  winAscent?: number;
  winDescent?: number;
  xHeight?: number;
}
interface PostTable {
  underlinePosition?: number;
  underlineThickness?: number;
}
interface FontTables {
  "OS/2"?: Os2Table;
  post?: PostTable;
}

// Keeps the width cache of a long editing session small.
const maxCachedPieces = 5000;

const fontkitCache = new WeakMap<Uint8Array, FontMetrics>();

const piecePattern = /\s+|\S+/gu;

export function fontkitMetrics(bytes: Uint8Array): FontMetrics {
  const cached = fontkitCache.get(bytes);
  if (cached) return cached;

  const font = fontkit.create(bytes);
  const tables = font as unknown as FontTables;
  const units = font.unitsPerEm || 1000;

  let os2: Os2Table | undefined;
  try {
    os2 = tables["OS/2"];
  } catch {
    os2 = undefined;
  }
  let ascent: number;
  let descent: number;
  if (os2 && os2.fsSelection?.useTypoMetrics) {
    ascent = (os2.typoAscender ?? 0) / units;
    descent = Math.abs(os2.typoDescender ?? 0) / units;
  } else if (os2) {
    ascent = (os2.winAscent ?? 0) / units;
    descent = (os2.winDescent ?? 0) / units;
  } else {
    ascent = font.ascent / units;
    descent = -font.descent / units;
  }
  if (!(ascent > 0)) ascent = 0.9;
  if (!(descent > 0)) descent = 0.25;

  let post: PostTable | undefined;
  try {
    post = tables.post;
  } catch {
    post = undefined;
  }
  const underlinePos = post?.underlinePosition;
  const underlineThick = post?.underlineThickness;
  const xh = os2?.xHeight;

  const hasGlyph = (cp: number): boolean => {
    try {
      return font.hasGlyphForCodePoint(cp);
    } catch {
      return false;
    }
  };

  const pieces = new Map<string, number>();
  const pieceWidth = (piece: string): number => {
    const known = pieces.get(piece);
    if (known !== undefined) return known;
    let w: number;
    try {
      w = font.layout(piece).advanceWidth;
      if (!Number.isFinite(w)) throw new Error("bad width");
    } catch {
      w = 0.5 * units * [...piece].length;
    }
    if (pieces.size > maxCachedPieces) pieces.clear();
    pieces.set(piece, w);
    return w;
  };

  const metrics: FontMetrics = {
    advance(text) {
      let sum = 0;
      for (const m of text.matchAll(piecePattern)) sum += pieceWidth(m[0]);
      return sum / units;
    },
    encodable: (text) => replaceUnencodable(text, hasGlyph),
    ascent,
    descent,
    underlineOffset: underlinePos ? -underlinePos / units : 0.1,
    underlineThickness: underlineThick ? underlineThick / units : 0.05,
    xHeight: xh ? xh / units : 0.5,
  };
  fontkitCache.set(bytes, metrics);
  return metrics;
}
