// What a page's PDF font says of its own look, beyond its name: the font
// descriptor's flags, weight and italic angle, and the weight, slant, family
// and pitch its embedded program declares. Many fonts (TeX's, subsets renamed
// by their makers) carry names that say none of it.
import fontkit from "@pdf-lib/fontkit";
import { decodePDFRawStream, PDFDict, PDFName, PDFPage, PDFRawStream, type PDFContext } from "pdf-lib";

import { fontCatalogue, subsetPrefix } from "../model/text/fontCatalogue";
import { descriptorLook, mergeLooks, weightIsBold, type FontLook } from "../model/text/fontLook";
import { arrayOf, dictOf, dictOrStreamDict, nameOf, numberOf, resolve, textOf } from "./pdfObjects";

export { editFontStyle, type FontLook, type FontStyle } from "../model/text/fontLook";

const sansWords = /sans|grotesk|gothic|helvetica|arial/i;
const serifWords = /roman|serif|times|antiqua|garamond|georgia|palatino|bookman|century|minion|caslon|baskerville|bodoni|cambria|charter|utopia|libertine|computer modern/i;

const squeeze = (s: string) => s.toLowerCase().replace(/[^a-z0-9]/g, "");

/** Serif or sans by a family's name, when the name tells: the families served here by their group, others by their words. */
export function familyIsSerif(family: string | undefined): boolean | undefined {
  if (!family) return undefined;
  const known = fontCatalogue.find((e) => squeeze(e.label) === squeeze(family));
  if (known && (known.group === "serif" || known.group === "sans")) return known.group === "serif";
  if (sansWords.test(family)) return false;
  return serifWords.test(family) ? true : undefined;
}

// ---- embedded programs -------------------------------------------------------------

/** The clear-text part of a Type 1 program: its FontInfo entries. */
export function type1Look(program: Uint8Array): FontLook {
  // The FontInfo dictionary comes early; the encrypted part holds nothing of it.
  const head = new TextDecoder("latin1").decode(program.subarray(0, Math.min(program.length, 32 * 1024)));
  const entry = (key: string) => new RegExp(`/${key}\\s*\\(([^)]*)\\)`).exec(head)?.[1];
  const angle = /\/ItalicAngle\s+(-?[\d.]+)/.exec(head)?.[1];
  const family = entry("FamilyName") ?? entry("FullName");
  const look: FontLook = {};
  const bold = weightIsBold(entry("Weight"));
  if (bold !== undefined) look.bold = bold;
  if (angle !== undefined && Number.isFinite(Number(angle))) look.italic = Math.abs(Number(angle)) >= 1;
  const serif = familyIsSerif(family);
  if (serif !== undefined) look.serif = serif;
  if (/\/isFixedPitch\s+true/.test(head)) look.mono = true;
  return look;
}

interface OpenTypeTables {
  familyName?: string;
  "OS/2"?: { usWeightClass?: number; fsSelection?: { bold?: boolean; italic?: boolean }; panose?: number[]; sFamilyClass?: number };
  post?: { italicAngle?: number; isFixedPitch?: number };
  head?: { macStyle?: { bold?: boolean; italic?: boolean } };
}

/** A TrueType or OpenType program's own weight, slant, pitch and family class. */
export function openTypeLook(program: Uint8Array): FontLook {
  let font: OpenTypeTables;
  try {
    font = fontkit.create(program) as unknown as OpenTypeTables;
  } catch {
    return {};
  }
  const read = <T,>(get: () => T): T | undefined => {
    try {
      return get();
    } catch {
      // A subset may lack the table, or hold a broken one.
      return undefined;
    }
  };
  const os2 = read(() => font["OS/2"]);
  const post = read(() => font.post);
  const head = read(() => font.head);
  const look: FontLook = {};
  const bold = weightIsBold(os2?.usWeightClass);
  if (bold !== undefined) look.bold = bold;
  if (os2?.fsSelection?.bold || head?.macStyle?.bold) look.bold = true;
  if (os2?.fsSelection?.italic || head?.macStyle?.italic) look.italic = true;
  if (post?.italicAngle !== undefined && Math.abs(post.italicAngle) >= 1) look.italic = true;
  if (post?.isFixedPitch) look.mono = true;
  // Latin text faces say their serif style in the PANOSE numbers; else the IBM family class.
  const panose = os2?.panose;
  const familyClass = os2?.sFamilyClass !== undefined ? os2.sFamilyClass >> 8 : 0;
  if (panose && panose[0] === 2 && panose[1]! >= 2 && panose[1]! <= 15) look.serif = panose[1]! <= 10;
  else if (familyClass >= 1 && familyClass <= 7 && familyClass !== 6) look.serif = true;
  else if (familyClass === 8) look.serif = false;
  if (look.serif === undefined) {
    const serif = familyIsSerif(read(() => font.familyName));
    if (serif !== undefined) look.serif = serif;
  }
  return look;
}

function programLook(ctx: PDFContext, descriptor: PDFDict): FontLook {
  for (const key of ["FontFile", "FontFile2", "FontFile3"]) {
    const stream = resolve(ctx, descriptor.get(PDFName.of(key)));
    if (!(stream instanceof PDFRawStream)) continue;
    try {
      const bytes = decodePDFRawStream(stream).decode();
      if (key === "FontFile") return type1Look(bytes);
      // A bare CFF program (FontFile3 of Type1C) isn't a font file fontkit opens.
      if (key === "FontFile3" && nameOf(ctx, stream.dict.get(PDFName.of("Subtype"))) !== "OpenType") return {};
      return openTypeLook(bytes);
    } catch {
      return {};
    }
  }
  return {};
}

// ---- the page's fonts ------------------------------------------------------------------

/** A font dictionary's look: its descriptor first, then its program, then its family name. */
export function fontDictLook(ctx: PDFContext, font: PDFDict): FontLook {
  let face: PDFDict = font;
  if (nameOf(ctx, font.get(PDFName.of("Subtype"))) === "Type0") {
    face = dictOf(ctx, arrayOf(ctx, font.get(PDFName.of("DescendantFonts")))?.get(0)) ?? font;
  }
  const descriptor = dictOf(ctx, face.get(PDFName.of("FontDescriptor")));
  if (!descriptor) return {};
  const get = (key: string) => numberOf(ctx, descriptor.get(PDFName.of(key)));
  const named = familyIsSerif(textOf(ctx, descriptor.get(PDFName.of("FontFamily"))));
  return mergeLooks(
    descriptorLook({ flags: get("Flags"), fontWeight: get("FontWeight"), italicAngle: get("ItalicAngle") }),
    programLook(ctx, descriptor),
    named === undefined ? {} : { serif: named },
  );
}

function namesOf(ctx: PDFContext, font: PDFDict): string[] {
  const names = [nameOf(ctx, font.get(PDFName.of("BaseFont")))];
  const face = nameOf(ctx, font.get(PDFName.of("Subtype"))) === "Type0" ? dictOf(ctx, arrayOf(ctx, font.get(PDFName.of("DescendantFonts")))?.get(0)) : font;
  if (face) {
    names.push(nameOf(ctx, face.get(PDFName.of("BaseFont"))));
    names.push(nameOf(ctx, dictOf(ctx, face.get(PDFName.of("FontDescriptor")))?.get(PDFName.of("FontName"))));
  }
  return names.filter((n): n is string => !!n);
}

/** Every font dictionary the page's content can name: its own and its forms', a few levels deep. */
function pageFonts(page: PDFPage): PDFDict[] {
  const ctx = page.doc.context;
  const fonts: PDFDict[] = [];
  const seen = new Set<PDFDict>();
  let resources: PDFDict | undefined;
  let node: PDFDict | undefined = page.node;
  for (let depth = 0; node && !resources && depth < 64; depth++) {
    resources = dictOf(ctx, node.get(PDFName.of("Resources")));
    node = dictOf(ctx, node.get(PDFName.of("Parent")));
  }
  const visit = (res: PDFDict | undefined, depth: number) => {
    if (!res || seen.has(res) || depth > 4) return;
    seen.add(res);
    const fontDict = dictOf(ctx, res.get(PDFName.of("Font")));
    for (const [, value] of fontDict?.entries() ?? []) {
      const font = dictOf(ctx, value);
      if (font && !fonts.includes(font)) fonts.push(font);
    }
    const xobjects = dictOf(ctx, res.get(PDFName.of("XObject")));
    for (const [, value] of xobjects?.entries() ?? []) {
      const form = dictOrStreamDict(ctx, value);
      if (nameOf(ctx, form?.get(PDFName.of("Subtype"))) === "Form") visit(dictOf(ctx, form!.get(PDFName.of("Resources"))), depth + 1);
    }
  };
  visit(resources, 0);
  return fonts;
}

const looks = new WeakMap<PDFPage, Map<string, FontLook | null>>();

/**
 * The look of the page's font of that name (the renderer's name for it,
 * subset prefix and all), or null when the page holds no such font.
 */
export function pageFontLook(page: PDFPage, name: string): FontLook | null {
  if (!name) return null;
  let byName = looks.get(page);
  if (!byName) looks.set(page, (byName = new Map()));
  const kept = byName.get(name);
  if (kept !== undefined) return kept;
  let found: FontLook | null = null;
  try {
    const ctx = page.doc.context;
    const fonts = pageFonts(page);
    const bare = name.replace(subsetPrefix, "");
    const font =
      fonts.find((f) => namesOf(ctx, f).includes(name)) ?? fonts.find((f) => namesOf(ctx, f).some((n) => n.replace(subsetPrefix, "") === bare));
    if (font) found = fontDictLook(ctx, font);
  } catch {
    found = null;
  }
  byName.set(name, found);
  return found;
}
