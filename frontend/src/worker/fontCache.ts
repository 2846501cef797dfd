// The fonts of one build: standard faces, the built-in families the job
// carries as files, and font files taken from source PDFs or installed on
// the system. Each is embedded at most once per build.
import fontkit from "@pdf-lib/fontkit";
import { PDFDocument, PDFFont, StandardFonts } from "pdf-lib";

import type { FaceKey, FontRef } from "../model/text/fontCatalogue";
import { fontkitMetrics, isStandardFamily, standardFontMetrics, type FontMetrics } from "../model/text/fontMetrics";

export interface CachedFont {
  font: PDFFont;
  /** The code points the embedded font can show. */
  chars: Set<number>;
}

export interface TextFont extends CachedFont {
  metrics: FontMetrics;
}

// Indexed by (bold 1) + (italic 2).
const standardFaces: Record<"helvetica" | "times" | "courier", readonly StandardFonts[]> = {
  helvetica: [
    StandardFonts.Helvetica,
    StandardFonts.HelveticaBold,
    StandardFonts.HelveticaOblique,
    StandardFonts.HelveticaBoldOblique,
  ],
  times: [StandardFonts.TimesRoman, StandardFonts.TimesRomanBold, StandardFonts.TimesRomanItalic, StandardFonts.TimesRomanBoldItalic],
  courier: [StandardFonts.Courier, StandardFonts.CourierBold, StandardFonts.CourierOblique, StandardFonts.CourierBoldOblique],
};

const fallbackKey = "helvetica-00";

export function faceChain(bold: boolean, italic: boolean): FaceKey[] {
  if (bold && italic) return ["bi", "b", "i", "r"];
  if (bold) return ["b", "r"];
  if (italic) return ["i", "r"];
  return ["r"];
}

function faceFileKey(family: string, face: FaceKey): string {
  return face === "r" ? family : `${family}:${face}`;
}

/** OpenType with CFF outlines, which the subsetter can't handle. */
export function isCffFont(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && bytes[0] === 0x4f && bytes[1] === 0x54 && bytes[2] === 0x54 && bytes[3] === 0x4f;
}

interface CoverageFont {
  hasGlyphForCodePoint?: (cp: number) => boolean;
  fonts?: unknown[];
}

export function fontCoversText(bytes: Uint8Array, text: string): boolean {
  let font: CoverageFont;
  try {
    font = fontkit.create(bytes) as unknown as CoverageFont;
  } catch {
    return false;
  }
  if (!font || Array.isArray(font.fonts) || typeof font.hasGlyphForCodePoint !== "function") return false;
  for (const ch of text.replace(/\n/g, " ")) {
    try {
      if (!font.hasGlyphForCodePoint(ch.codePointAt(0)!)) return false;
    } catch {
      return false;
    }
  }
  return true;
}

export function standardFamilyFor(ref: Pick<FontRef, "mono" | "serif">): "helvetica" | "times" | "courier" {
  return ref.mono ? "courier" : ref.serif ? "times" : "helvetica";
}

/** Every character the set lacks becomes "?"; newlines stay. */
export function restrictToCharset(text: string, chars: ReadonlySet<number>): string {
  let out = "";
  for (const ch of text) out += ch === "\n" || chars.has(ch.codePointAt(0)!) ? ch : "?";
  return out;
}

const charsets = new WeakMap<PDFFont, Set<number>>();

export function fontCharset(font: PDFFont): Set<number> {
  let set = charsets.get(font);
  if (!set) {
    set = new Set(font.getCharacterSet());
    charsets.set(font, set);
  }
  return set;
}

const combiningMarks = /[\u0300-\u036f]/gu;

/** The text reduced to what the set holds: accents dropped where that helps, the rest left out. */
export function encodableText(text: string, chars: ReadonlySet<number>): string {
  let out = "";
  for (const ch of text.normalize("NFKC")) {
    if (chars.has(ch.codePointAt(0)!)) {
      out += ch;
      continue;
    }
    for (const base of ch.normalize("NFKD").replace(combiningMarks, "")) {
      if (chars.has(base.codePointAt(0)!)) out += base;
    }
  }
  return out;
}

const helveticas = new WeakMap<PDFDocument, Promise<PDFFont>>();

export function helveticaFor(doc: PDFDocument): Promise<PDFFont> {
  let font = helveticas.get(doc);
  if (!font) {
    font = doc.embedFont(StandardFonts.Helvetica);
    helveticas.set(doc, font);
  }
  return font;
}

/**
 * Embeds a font file into a scratch document and writes it out. A font
 * pdf-lib takes but can't write would otherwise fail the whole save at its
 * very end; found here, the caller can still choose another font.
 */
async function probeEmbedding(bytes: Uint8Array, subset: boolean): Promise<void> {
  const scratch = await PDFDocument.create();
  scratch.registerFontkit(fontkit);
  const font = await scratch.embedFont(bytes, { subset });
  const sample = [...fontCharset(font)].slice(0, 64).map((cp) => String.fromCodePoint(cp)).join("");
  if (sample) font.encodeText(sample);
  await scratch.save({ useObjectStreams: false });
}

export class FontCache {
  readonly out: PDFDocument;
  readonly files: Record<string, Uint8Array>;
  private readonly fonts = new Map<string, Promise<TextFont | CachedFont>>();
  private fontkitReady = false;

  constructor(out: PDFDocument, files: Record<string, Uint8Array> | undefined) {
    this.out = out;
    this.files = files ?? {};
  }

  private fontkitOn(): void {
    if (this.fontkitReady) return;
    this.out.registerFontkit(fontkit);
    this.fontkitReady = true;
  }

  file(key: string): Uint8Array | undefined {
    const v = Object.prototype.hasOwnProperty.call(this.files, key) ? this.files[key] : undefined;
    return v instanceof Uint8Array && v.length > 0 ? v : undefined;
  }

  fileKey(family: string, bold: boolean, italic: boolean): string | undefined {
    return faceChain(bold, italic)
      .map((face) => faceFileKey(family, face))
      .find((key) => this.file(key) !== undefined);
  }

  text(family: string, bold: boolean, italic: boolean): Promise<TextFont> {
    const standard = isStandardFamily(family);
    const fileKey = standard ? undefined : this.fileKey(family, bold, italic);
    const key = standard ? `${family}-${bold ? 1 : 0}${italic ? 1 : 0}` : (fileKey ?? fallbackKey);
    const cached = this.fonts.get(key);
    if (cached) return cached as Promise<TextFont>;
    const pending = (async (): Promise<TextFont> => {
      if (standard) {
        const font = await this.out.embedFont(standardFaces[family][(bold ? 1 : 0) + (italic ? 2 : 0)]!);
        return { font, chars: fontCharset(font), metrics: standardFontMetrics(family, bold, italic) };
      }
      if (fileKey) {
        const bytes = this.file(fileKey)!;
        this.fontkitOn();
        const font = await this.out.embedFont(bytes, { subset: true });
        return { font, chars: fontCharset(font), metrics: fontkitMetrics(bytes) };
      }
      const font = await this.out.embedFont(StandardFonts.Helvetica);
      return { font, chars: fontCharset(font), metrics: standardFontMetrics("helvetica", false, false) };
    })();
    this.fonts.set(key, pending);
    // A failed embedding is not kept: it fails this build only.
    pending.catch(() => {
      if (this.fonts.get(key) === pending) this.fonts.delete(key);
    });
    return pending;
  }

  get(family: string, bold: boolean, italic: boolean): Promise<CachedFont> {
    return this.text(family, bold, italic);
  }

  bytes(key: string, bytes: Uint8Array): Promise<CachedFont> {
    const cached = this.fonts.get(key);
    if (cached) return cached;
    const pending = (async (): Promise<CachedFont> => {
      const subset = !isCffFont(bytes);
      await probeEmbedding(bytes, subset);
      this.fontkitOn();
      const font = await this.out.embedFont(bytes, { subset });
      return { font, chars: fontCharset(font) };
    })();
    this.fonts.set(key, pending);
    pending.catch(() => {
      if (this.fonts.get(key) === pending) this.fonts.delete(key);
    });
    return pending;
  }
}
