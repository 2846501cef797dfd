// The page's side of fonts: the served families as browser font faces, their
// files, the PDF fonts behind existing text with their embedded files, the
// installed fonts that match them, and the font files an export needs.
import {
  cssFamilyName,
  fontById,
  fontCatalogue,
  fontFileKey,
  isExtractableFont,
  parsePdfFontName,
  resolveFace,
  type FaceKey,
  type FontRef,
  type RendererFont,
} from "../../model/text/fontCatalogue";
import { editFontStyle, type FontLook } from "../../model/text/fontLook";
import { fontLookOf } from "../saving/exportClient";
import { findSystemFont, readFileBytes } from "../host";
import { withTimeLimit } from "../timeLimit";
import { cssString } from "../cssString";
import { getPageProxy } from "../loader";
import type { Doc, Source } from "../../model/model";
import type { TextEdit } from "../../model/records";

export * from "../../model/text/fontCatalogue";

// ---- served families -------------------------------------------------------------

export { registerFontFaces } from "./fontFaces";

const fontFiles = new Map<string, Promise<Uint8Array>>();

export function loadFontBytes(id: string, bold: boolean, italic: boolean): Promise<Uint8Array> {
  const entry = fontById(id);
  const face = resolveFace(entry, bold, italic);
  const url = entry.files?.[face];
  if (!url) return Promise.reject(new Error(`No file for font ${id}`));
  const key = `${entry.id}:${face}`;
  let pending = fontFiles.get(key);
  if (!pending) {
    const started = fetch(url).then(async (res) => {
      if (!res.ok) throw new Error(`The ${entry.label} font file couldn't be loaded (${res.status}).`);
      return new Uint8Array(await res.arrayBuffer());
    });
    pending = started;
    fontFiles.set(key, started);
    // A failed download is tried again next time.
    started.catch(() => {
      if (fontFiles.get(key) === started) fontFiles.delete(key);
    });
  }
  return pending;
}

// ---- PDF fonts of existing text -----------------------------------------------------

// Embedded font files by FontRef key, kept for the page's life; filled only
// for runs whose font was asked for.
const embeddedFonts = new Map<string, Uint8Array>();

export function embeddedFontBytes(key: string): Uint8Array | undefined {
  return embeddedFonts.get(key);
}

async function rendererFont(source: Source, index: number, fontId: string): Promise<RendererFont | null> {
  try {
    const page = await getPageProxy(source.pdf, index);
    const objs = page.commonObjs;
    return objs.has(fontId) ? ((objs.get(fontId) as RendererFont | null) ?? null) : null;
  } catch {
    return null;
  }
}

/**
 * How long opening a run waits for what its font's own dictionaries say; a
 * later opening takes the answer that came after.
 */
export const fontLookMs = 1500;

// Asked of the build worker once per font: the renderer's font object knows
// a font's weight and slant only from its name.
const fontLooks = new Map<string, Promise<FontLook | null>>();

function pdfFontLook(source: Source, index: number, fontId: string, name: string): Promise<FontLook | null> {
  // Still encrypted bytes can't be read there.
  if (!name || source.password !== undefined) return Promise.resolve(null);
  const key = `${source.id}:${fontId}`;
  let pending = fontLooks.get(key);
  if (!pending) {
    pending = fontLookOf(source.bytes, index, name).catch(() => null);
    fontLooks.set(key, pending);
  }
  return withTimeLimit(pending, fontLookMs, "font look").catch(() => null);
}

export async function pageFontInfo(source: Source, index: number, fontId: string): Promise<FontRef> {
  const font = await rendererFont(source, index, fontId);
  const name = typeof font?.name === "string" ? font.name : "";
  const parsed = parsePdfFontName(name);
  const key = `${source.id}:${fontId}`;
  if (font && isExtractableFont(font) && font.data) embeddedFonts.set(key, font.data.slice());
  const ref: FontRef = {
    key,
    name,
    bold: !!(font?.bold || font?.black) || parsed.bold,
    italic: !!font?.italic || parsed.italic,
    serif: font?.isSerifFont ?? font?.fallbackName === "serif",
    mono: font?.isMonospace ?? font?.fallbackName === "monospace",
  };
  if (font?.loadedName) ref.cssLoaded = font.loadedName;
  // A font named without its weight or family still says them in its descriptor or program.
  Object.assign(ref, editFontStyle(ref, await pdfFontLook(source, index, fontId, name)));
  return ref;
}

export function textEditCssFamily(edit: Pick<TextEdit, "font" | "fontFamily">): string {
  if (edit.fontFamily) return fontById(edit.fontFamily).css;
  const families: string[] = [];
  if (edit.font.cssLoaded) families.push(cssString(edit.font.cssLoaded));
  const { family } = parsePdfFontName(edit.font.name);
  if (family) families.push(cssString(family));
  families.push(edit.font.mono ? "monospace" : edit.font.serif ? "serif" : "sans-serif");
  return families.join(", ");
}

// ---- installed fonts -------------------------------------------------------------------

const systemFonts = new Map<string, Promise<Uint8Array | null>>();

export function systemFontBytes(ref: Pick<FontRef, "name" | "bold" | "italic">): Promise<Uint8Array | null> {
  const key = `${ref.name}|${ref.bold}|${ref.italic}`;
  let pending = systemFonts.get(key);
  if (!pending) {
    pending = (async () => {
      try {
        const path = await findSystemFont(ref.name, ref.bold, ref.italic);
        return path ? await readFileBytes(path) : null;
      } catch {
        // No installed match is an ordinary outcome; the worker falls back.
        return null;
      }
    })();
    systemFonts.set(key, pending);
  }
  return pending;
}

// ---- font files of an export ----------------------------------------------------------

export async function textEditFonts(
  doc: Doc,
  keptKeys: ReadonlySet<string>,
): Promise<Record<string, Uint8Array>> {
  const fonts: Record<string, Uint8Array> = {};
  for (const page of doc.pages) {
    if (!keptKeys.has(page.key)) continue;
    for (const edit of doc.textEdits[page.key] ?? []) {
      const { font } = edit;
      if (edit.fontFamily) {
        if (!fontById(edit.fontFamily).std) {
          const key = fontFileKey(edit.fontFamily, font.bold, font.italic);
          if (!(key in fonts)) fonts[key] = await loadFontBytes(edit.fontFamily, font.bold, font.italic);
        }
        continue;
      }
      const embedded = embeddedFonts.get(font.key);
      if (embedded) fonts[`emb:${font.key}`] = embedded;
      if (font.name && !(`sys:${font.key}` in fonts)) {
        const installed = await systemFontBytes(font);
        if (installed) fonts[`sys:${font.key}`] = installed;
      }
    }
  }
  return fonts;
}
