// What is known of a PDF font's look beyond its name (weight, slant, serif
// or fixed pitch), and how it raises the look a retyped run keeps when it
// falls back to a standard family. Pure: the page and the build worker both
// use it.
import type { FontRef } from "./fontCatalogue";

/** The look of a font, each point known (true or false) or not told (absent). */
export interface FontLook {
  bold?: boolean;
  italic?: boolean;
  serif?: boolean;
  mono?: boolean;
}

export type FontStyle = Pick<FontRef, "bold" | "italic" | "serif" | "mono">;

// Font descriptor flags (PDF 32000-1, 9.8.2).
const fixedPitchFlag = 1;
const serifFlag = 2;
const italicFlag = 64;
const forceBoldFlag = 1 << 18;

const boldWords = /bold|black|heavy|demi|ultra|extra\s*b/i;
/** A weight given as a number (100..900) or a word ("Bold", "Regular"). */
export function weightIsBold(weight: number | string | undefined): boolean | undefined {
  if (weight === undefined) return undefined;
  if (typeof weight === "number") return Number.isFinite(weight) && weight > 0 ? weight >= 600 : undefined;
  const w = weight.trim();
  if (w === "") return undefined;
  return boldWords.test(w);
}

/** The descriptor's entries, as far as they tell. */
export function descriptorLook(d: { flags?: number; fontWeight?: number; italicAngle?: number }): FontLook {
  const look: FontLook = {};
  const flags = d.flags !== undefined && Number.isInteger(d.flags) ? d.flags : undefined;
  // A flag set says so; a flag left clear often only means the maker didn't set any.
  if (flags !== undefined) {
    if (flags & forceBoldFlag) look.bold = true;
    if (flags & italicFlag) look.italic = true;
    if (flags & serifFlag) look.serif = true;
    if (flags & fixedPitchFlag) look.mono = true;
  }
  const bold = weightIsBold(d.fontWeight);
  if (bold !== undefined) look.bold = (look.bold ?? false) || bold;
  if (d.italicAngle !== undefined && Number.isFinite(d.italicAngle) && Math.abs(d.italicAngle) >= 1) look.italic = true;
  return look;
}

/** Several sources of one font's look, the first to tell winning on each point. */
export function mergeLooks(...looks: FontLook[]): FontLook {
  const out: FontLook = {};
  for (const key of ["bold", "italic", "serif", "mono"] as const) {
    for (const look of looks) {
      if (look[key] !== undefined) {
        out[key] = look[key];
        break;
      }
    }
  }
  return out;
}

/**
 * The look a fallback face keeps: what the run's font reference says (its
 * name and the renderer's font object), raised by what the PDF font itself
 * says. Nothing takes a bold, italic, serif or fixed-pitch look away.
 */
export function editFontStyle(ref: FontStyle, look: FontLook | null | undefined): FontStyle {
  return {
    bold: ref.bold || look?.bold === true,
    italic: ref.italic || look?.italic === true,
    serif: ref.serif || look?.serif === true,
    mono: ref.mono || look?.mono === true,
  };
}
