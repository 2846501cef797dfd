import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

import {
  cssFamilyName,
  fontById,
  fontCatalogue,
  fontFileKey,
  fontFilePaths,
  fontGroups,
  hasBoldFace,
  hasItalicFace,
  isExtractableFont,
  parsePdfFontName,
  resolveFace,
  scriptFonts,
} from "../src/model/text/fontCatalogue";

describe("font catalogue", () => {
  it("lists the families in order with their CSS and faces", () => {
    expect(fontCatalogue.map((f) => [f.id, f.css, Object.keys(f.files ?? {}).sort().join("")])).toEqual([
      ["helvetica", "Helvetica, Arial, sans-serif", ""],
      ["times", '"Times New Roman", Times, serif', ""],
      ["courier", '"Courier New", Courier, monospace', ""],
      ["lato", '"VNL Lato", sans-serif', "bbiir"],
      ["roboto", '"VNL Roboto", sans-serif', "bbiir"],
      ["opensans", '"VNL Open Sans", sans-serif', "bbiir"],
      ["lora", '"VNL Lora", serif', "bbiir"],
      ["jetbrainsmono", '"VNL JetBrains Mono", monospace', "bbiir"],
      ["caveat", '"VNL Caveat", cursive', "br"],
      ["greatvibes", '"VNL Great Vibes", cursive', "r"],
      ["allura", '"VNL Allura", cursive', "r"],
      ["sacramento", '"VNL Sacramento", cursive', "r"],
    ]);
    expect(fontGroups.map((g) => g.label)).toEqual(["Standard", "Sans serif", "Serif", "Monospace", "Handwriting", "Script"]);
    expect(scriptFonts.map((f) => f.id)).toEqual(["greatvibes", "allura", "sacramento"]);
    for (const f of fontCatalogue) {
      expect(f.url, f.id).toBe(f.files?.r);
      for (const url of Object.values(f.files ?? {})) expect(url, f.id).toMatch(/^\/assets\/[\w-]+\.ttf$/);
    }
  });

  it("names font files that the font packages hold", () => {
    for (const [id, faces] of Object.entries(fontFilePaths)) {
      for (const path of Object.values(faces)) {
        const file = fileURLToPath(new URL(`../node_modules/@expo-google-fonts/${path}`, import.meta.url));
        expect(existsSync(file), `${id}: ${path}`).toBe(true);
      }
    }
  });

  it("resolves faces and export keys", () => {
    const cases = [
      { id: "caveat", bold: true, italic: true, face: "b", key: "caveat:b" },
      { id: "greatvibes", bold: true, italic: false, face: "r", key: "greatvibes" },
      { id: "helvetica", bold: true, italic: true, face: "bi", key: "helvetica:bi" },
      { id: "lato", bold: false, italic: false, face: "r", key: "lato" },
      { id: "lato", bold: false, italic: true, face: "i", key: "lato:i" },
      { id: "caveat", bold: false, italic: true, face: "r", key: "caveat" },
      { id: "nope", bold: true, italic: false, face: "b", key: "helvetica:b" },
    ];
    for (const c of cases) {
      expect(resolveFace(fontById(c.id), c.bold, c.italic), c.id).toBe(c.face);
      expect(fontFileKey(c.id, c.bold, c.italic), c.id).toBe(c.key);
    }
    expect(resolveFace({ id: "x", label: "X", css: "x", std: false, group: "sans", files: {} }, true, true)).toBe("r");
  });

  it("falls back to Helvetica and reports which styles a family has", () => {
    expect(fontById("nope").id).toBe("helvetica");
    expect(fontById(null).id).toBe("helvetica");
    const cases = [
      { id: "times", bold: true, italic: true },
      { id: "caveat", bold: true, italic: false },
      { id: "allura", bold: false, italic: false },
      { id: "lora", bold: true, italic: true },
    ];
    for (const c of cases) {
      expect([hasBoldFace(fontById(c.id)), hasItalicFace(fontById(c.id))], c.id).toEqual([c.bold, c.italic]);
    }
  });

  it("takes the first CSS family without quotes", () => {
    expect(["lato", "helvetica", "times", "jetbrainsmono"].map((id) => cssFamilyName(fontById(id)))).toEqual([
      "VNL Lato",
      "Helvetica",
      "Times New Roman",
      "VNL JetBrains Mono",
    ]);
  });
});

describe("parsePdfFontName", () => {
  const cases = [
    { name: "TimesNewRomanPS-BoldMT", family: "Times New Roman", bold: true, italic: false },
    { name: "ABCDEF+Arial-BoldItalicMT", family: "Arial", bold: true, italic: true },
    { name: "Helvetica-Oblique", family: "Helvetica", bold: false, italic: true },
    { name: "ArialMT", family: "Arial", bold: false, italic: false },
    { name: "Calibri,Bold", family: "Calibri", bold: true, italic: false },
    { name: "QWERTY+OpenSans-SemiboldItalic", family: "Open Sans", bold: true, italic: true },
    { name: "Montserrat-Black", family: "Montserrat", bold: true, italic: false },
    { name: "SourceSansPro-Demi", family: "Source Sans Pro", bold: true, italic: false },
    { name: "Abcdef+Foo", family: "Abcdef+Foo", bold: false, italic: false },
    { name: "", family: "", bold: false, italic: false },
  ];
  it.each(cases)("$name", ({ name, family, bold, italic }) => {
    expect(parsePdfFontName(name)).toEqual({ family, bold, italic });
  });
});

describe("isExtractableFont", () => {
  const data = new Uint8Array([0, 1, 0, 0]);
  const cases = [
    { name: "no font", font: null, want: false },
    { name: "no data", font: { name: "Foo" }, want: false },
    { name: "empty data", font: { name: "Foo", data: new Uint8Array() }, want: false },
    { name: "missing file", font: { name: "Foo", data, missingFile: true }, want: false },
    { name: "Type 3", font: { name: "ABCDEF+Foo", data, isType3Font: true }, want: false },
    { name: "standard name", font: { name: "Helvetica-Bold", data }, want: false },
    { name: "standard name, other case and suffix", font: { name: "arial,bolditalic", data }, want: false },
    { name: "standard name with MT", font: { name: "TimesNewRomanPSMT", data }, want: false },
    { name: "subset of a standard name", font: { name: "ABCDEF+Helvetica-Bold", data }, want: true },
    { name: "other font", font: { name: "Calibri", data }, want: true },
    { name: "name that starts like a standard one", font: { name: "ArialNarrow", data }, want: true },
  ];
  it.each(cases)("$name", ({ font, want }) => expect(isExtractableFont(font)).toBe(want));
});
