import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

import { fontkitMetrics, standardFontMetrics } from "../src/model/text/fontMetrics";

function fontFile(path: string): Uint8Array {
  const url = new URL(`../node_modules/@expo-google-fonts/${path}`, import.meta.url);
  return new Uint8Array(readFileSync(fileURLToPath(url)));
}

describe("standardFontMetrics", () => {
  // Widths from the standard-14 AFM files, in 1/1000 of the size.
  const cases = [
    { name: "helvetica word", family: "helvetica", bold: false, italic: false, text: "Hello", width: 722 + 556 + 222 + 222 + 556 },
    { name: "e acute is WinAnsi", family: "helvetica", bold: false, italic: false, text: "é", width: 556 },
    { name: "a macron measures as question mark", family: "helvetica", bold: false, italic: false, text: "ā", width: 556 },
    { name: "kerned pair is not kerned", family: "helvetica", bold: false, italic: false, text: "AV", width: 667 + 667 },
    { name: "euro sign", family: "helvetica", bold: false, italic: false, text: "€", width: 556 },
    { name: "helvetica bold face", family: "helvetica", bold: true, italic: false, text: "i", width: 278 },
    { name: "times roman face", family: "times", bold: false, italic: false, text: "a", width: 444 },
    { name: "times italic face", family: "times", bold: false, italic: true, text: "a", width: 500 },
    { name: "times question mark for a non-WinAnsi letter", family: "times", bold: false, italic: false, text: "ā", width: 444 },
    { name: "courier is monospaced", family: "courier", bold: true, italic: true, text: "iW é", width: 4 * 600 },
    { name: "unknown family is helvetica", family: "comic", bold: false, italic: false, text: "l", width: 222 },
    { name: "astral character is one question mark", family: "helvetica", bold: false, italic: false, text: "😀", width: 556 },
  ];
  it.each(cases)("$name", ({ family, bold, italic, text, width }) => {
    expect(standardFontMetrics(family, bold, italic).advance(text)).toBeCloseTo(width / 1000, 9);
  });

  it("replaces what WinAnsi can't encode, keeping newlines", () => {
    const m = standardFontMetrics("helvetica", false, false);
    expect(m.encodable("café ā\n€😀")).toBe("café ?\n€?");
  });

  it("uses fixed vertical metrics per family and the AFM's underline and x-height", () => {
    const h = standardFontMetrics("helvetica", false, false);
    expect(h.ascent).toBeCloseTo(1854 / 2048, 9);
    expect(h.descent).toBeCloseTo(434 / 2048, 9);
    expect(h.underlineOffset).toBeCloseTo(0.1, 9);
    expect(h.underlineThickness).toBeCloseTo(0.05, 9);
    expect(h.xHeight).toBeCloseTo(0.523, 9);
    const c = standardFontMetrics("courier", false, false);
    expect(c.ascent).toBeCloseTo(1705 / 2048, 9);
    expect(c.descent).toBeCloseTo(615 / 2048, 9);
  });

  it("caches one metrics object per face, the unknown family sharing helvetica's", () => {
    expect(standardFontMetrics("nope", true, false)).toBe(standardFontMetrics("helvetica", true, false));
    expect(standardFontMetrics("times", true, false)).not.toBe(standardFontMetrics("times", false, false));
  });
});

describe("fontkitMetrics", () => {
  const lato = fontFile("lato/400Regular/Lato_400Regular.ttf");
  const openSans = fontFile("open-sans/400Regular/OpenSans_400Regular.ttf");

  it("reads win metrics, or typographic ones when the font asks for them", () => {
    const l = fontkitMetrics(lato);
    expect(l.ascent).toBeCloseTo(1974 / 2000, 9);
    expect(l.descent).toBeCloseTo(426 / 2000, 9);
    expect(l.underlineOffset).toBeCloseTo(140 / 2000, 9);
    expect(l.underlineThickness).toBeCloseTo(120 / 2000, 9);
    expect(l.xHeight).toBeCloseTo(1013 / 2000, 9);
    const o = fontkitMetrics(openSans);
    expect(o.ascent).toBeCloseTo(2189 / 2048, 9);
    expect(o.descent).toBeCloseTo(600 / 2048, 9);
  });

  it("kerns inside a word but not across white space", () => {
    const m = fontkitMetrics(lato);
    expect(m.advance("AV")).toBeLessThan(m.advance("A") + m.advance("V"));
    expect(m.advance("AV AV")).toBeCloseTo(2 * m.advance("AV") + m.advance(" "), 9);
    expect(m.advance("")).toBe(0);
  });

  it("replaces characters the font has no glyph for", () => {
    expect(fontkitMetrics(lato).encodable("ab\nā一")).toBe("ab\n??");
  });

  it("caches per byte array", () => {
    expect(fontkitMetrics(lato)).toBe(fontkitMetrics(lato));
    expect(fontkitMetrics(lato.slice())).not.toBe(fontkitMetrics(lato));
  });

  it("keeps measuring the same after its width cache overflows", () => {
    const m = fontkitMetrics(fontFile("roboto/400Regular/Roboto_400Regular.ttf"));
    const before = m.advance("Waffle");
    for (let i = 0; i < 5200; i++) m.advance(`w${i}`);
    expect(m.advance("Waffle")).toBeCloseTo(before, 9);
  });
});
