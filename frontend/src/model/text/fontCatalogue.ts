// The fonts a user can pick for added text, the PDF-font records of existing
// text, and the keys under which an export job carries font files. Pure data
// and functions: the build worker reads the same keys.

export type FaceKey = "r" | "b" | "i" | "bi";

export type FontGroup = "standard" | "sans" | "serif" | "mono" | "hand" | "script";

export interface FontEntry {
  id: string;
  label: string;
  // A CSS font-family list.
  css: string;
  std: boolean;
  group: FontGroup;
  // Font file URLs by face; absent for the standard families.
  files?: Partial<Record<FaceKey, string>>;
  // The regular face's URL.
  url?: string;
}

// The PDF font behind a run of existing text.
export interface FontRef {
  // "<source id>:<renderer font id>"
  key: string;
  // The PDF font name, empty when unknown.
  name: string;
  bold: boolean;
  italic: boolean;
  serif: boolean;
  mono: boolean;
  // The family under which the renderer made the PDF's font available to CSS.
  cssLoaded?: string;
}

// Where each face's TrueType file lives inside its font package. The build
// flattens them into /assets/ under their file names.
export const fontFilePaths: Record<string, Partial<Record<FaceKey, string>>> = {
  lato: {
    r: "lato/400Regular/Lato_400Regular.ttf",
    b: "lato/700Bold/Lato_700Bold.ttf",
    i: "lato/400Regular_Italic/Lato_400Regular_Italic.ttf",
    bi: "lato/700Bold_Italic/Lato_700Bold_Italic.ttf",
  },
  roboto: {
    r: "roboto/400Regular/Roboto_400Regular.ttf",
    b: "roboto/700Bold/Roboto_700Bold.ttf",
    i: "roboto/400Regular_Italic/Roboto_400Regular_Italic.ttf",
    bi: "roboto/700Bold_Italic/Roboto_700Bold_Italic.ttf",
  },
  opensans: {
    r: "open-sans/400Regular/OpenSans_400Regular.ttf",
    b: "open-sans/700Bold/OpenSans_700Bold.ttf",
    i: "open-sans/400Regular_Italic/OpenSans_400Regular_Italic.ttf",
    bi: "open-sans/700Bold_Italic/OpenSans_700Bold_Italic.ttf",
  },
  lora: {
    r: "lora/400Regular/Lora_400Regular.ttf",
    b: "lora/700Bold/Lora_700Bold.ttf",
    i: "lora/400Regular_Italic/Lora_400Regular_Italic.ttf",
    bi: "lora/700Bold_Italic/Lora_700Bold_Italic.ttf",
  },
  jetbrainsmono: {
    r: "jetbrains-mono/400Regular/JetBrainsMono_400Regular.ttf",
    b: "jetbrains-mono/700Bold/JetBrainsMono_700Bold.ttf",
    i: "jetbrains-mono/400Regular_Italic/JetBrainsMono_400Regular_Italic.ttf",
    bi: "jetbrains-mono/700Bold_Italic/JetBrainsMono_700Bold_Italic.ttf",
  },
  caveat: {
    r: "caveat/400Regular/Caveat_400Regular.ttf",
    b: "caveat/700Bold/Caveat_700Bold.ttf",
  },
  greatvibes: { r: "great-vibes/400Regular/GreatVibes_400Regular.ttf" },
  allura: { r: "allura/400Regular/Allura_400Regular.ttf" },
  sacramento: { r: "sacramento/400Regular/Sacramento_400Regular.ttf" },
};

function assetUrl(packagePath: string): string {
  return "/assets/" + packagePath.slice(packagePath.lastIndexOf("/") + 1);
}

function served(
  id: string,
  label: string,
  generic: string,
  group: FontGroup,
): FontEntry {
  const files: Partial<Record<FaceKey, string>> = {};
  for (const [face, path] of Object.entries(fontFilePaths[id] ?? {})) {
    files[face as FaceKey] = assetUrl(path);
  }
  return { id, label, css: `"VNL ${label}", ${generic}`, std: false, group, files, url: files.r };
}

export const fontCatalogue: readonly FontEntry[] = [
  { id: "helvetica", label: "Helvetica", css: "Helvetica, Arial, sans-serif", std: true, group: "standard" },
  { id: "times", label: "Times", css: '"Times New Roman", Times, serif', std: true, group: "standard" },
  { id: "courier", label: "Courier", css: '"Courier New", Courier, monospace', std: true, group: "standard" },
  served("lato", "Lato", "sans-serif", "sans"),
  served("roboto", "Roboto", "sans-serif", "sans"),
  served("opensans", "Open Sans", "sans-serif", "sans"),
  served("lora", "Lora", "serif", "serif"),
  served("jetbrainsmono", "JetBrains Mono", "monospace", "mono"),
  served("caveat", "Caveat", "cursive", "hand"),
  served("greatvibes", "Great Vibes", "cursive", "script"),
  served("allura", "Allura", "cursive", "script"),
  served("sacramento", "Sacramento", "cursive", "script"),
];

export const fontGroups: readonly { id: FontGroup; label: string }[] = [
  { id: "standard", label: "Standard" },
  { id: "sans", label: "Sans serif" },
  { id: "serif", label: "Serif" },
  { id: "mono", label: "Monospace" },
  { id: "hand", label: "Handwriting" },
  { id: "script", label: "Script" },
];

export const scriptFonts: readonly FontEntry[] = fontCatalogue.filter((f) => f.group === "script");

export function styleKey(bold: boolean, italic: boolean): FaceKey {
  return bold ? (italic ? "bi" : "b") : italic ? "i" : "r";
}

export function fontById(id: string | null | undefined): FontEntry {
  return fontCatalogue.find((f) => f.id === id) ?? fontCatalogue[0]!;
}

const facePreference: Record<FaceKey, readonly FaceKey[]> = {
  bi: ["bi", "b", "i", "r"],
  b: ["b", "r"],
  i: ["i", "r"],
  r: ["r"],
};

export function resolveFace(entry: FontEntry, bold: boolean, italic: boolean): FaceKey {
  const wanted = styleKey(bold, italic);
  if (entry.std || !entry.files) return wanted;
  return facePreference[wanted].find((k) => entry.files![k]) ?? "r";
}

export function hasBoldFace(entry: FontEntry): boolean {
  return entry.std || !!entry.files?.b;
}

export function hasItalicFace(entry: FontEntry): boolean {
  return entry.std || !!entry.files?.i;
}

// The export key of a catalogue face: the id alone for the regular face.
export function fontFileKey(id: string, bold: boolean, italic: boolean): string {
  const entry = fontById(id);
  const face = resolveFace(entry, bold, italic);
  return face === "r" ? entry.id : `${entry.id}:${face}`;
}

export function cssFamilyName(entry: FontEntry): string {
  const first = entry.css.split(",")[0] ?? "";
  return first.replace(/["']/g, "").trim();
}

// ---- PDF font names ---------------------------------------------------------------

/** The tag a subset font's name starts with ("ABCDEF+"). */
export const subsetPrefix = /^[A-Z]{6}\+/;

export function parsePdfFontName(name: string): { family: string; bold: boolean; italic: boolean } {
  const bare = name.replace(subsetPrefix, "");
  const lower = bare.toLowerCase();
  const bold = /bold|black|heavy|semibold|demi/.test(lower);
  const italic = /italic|oblique/.test(lower);
  const family = (bare.split(/[-,]/)[0] ?? "")
    .replace(/(PSMT|MT|PS)$/, "")
    .replace(/([a-z])([A-Z])/g, "$1 $2")
    .trim();
  return { family, bold, italic };
}

// What the renderer tells about one of a page's fonts, with its extra
// properties on. Every member may be missing.
export interface RendererFont {
  name?: string | null;
  loadedName?: string | null;
  data?: Uint8Array | null;
  missingFile?: boolean;
  isType3Font?: boolean;
  bold?: boolean;
  black?: boolean;
  italic?: boolean;
  isSerifFont?: boolean;
  isMonospace?: boolean;
  fallbackName?: string | null;
}

// The base-14 names: the renderer substitutes its own font for them, so the
// data it holds isn't the document's.
const standardName =
  /^(Helvetica|Arial|Times|TimesNewRoman|Courier|CourierNew|Symbol|ZapfDingbats)([-,].*)?(MT|PS|PSMT)?$/i;

export function isExtractableFont(font: RendererFont | null | undefined): boolean {
  if (!font || !font.data || font.data.length === 0 || font.missingFile || font.isType3Font) {
    return false;
  }
  const name = font.name ?? "";
  if (subsetPrefix.test(name)) return true;
  return !standardName.test(name);
}
