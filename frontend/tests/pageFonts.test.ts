// Text runs and their fonts on real PDFs, read by the real renderer.
import fontkit from "@pdf-lib/fontkit";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFNumber, PDFString, StandardFonts } from "pdf-lib";
import { describe, expect, it } from "vitest";

import { isExtractableFont } from "../src/model/text/fontCatalogue";
import { embeddedFontBytes, pageFontInfo } from "../src/core/renderer/fonts";
import { fontkitMetrics } from "../src/model/text/fontMetrics";
import { getPageProxy, loadSource } from "../src/core/loader";
import type { Source } from "../src/model/model";
import { pageTextIndex } from "../src/core/renderer/pageText";
import { pageTextRuns } from "../src/core/renderer/textRuns";
import { corpusFile as corpus } from "./support/corpus";
import { setExportWorkerFactory } from "../src/core/saving/exportClient";
import { InProcessWorker } from "./support/fakeWorker";

const lato = new Uint8Array(
  readFileSync(fileURLToPath(new URL("../node_modules/@expo-google-fonts/lato/400Regular/Lato_400Regular.ttf", import.meta.url))),
);

async function twoFontPdf(): Promise<Uint8Array> {
  const pdf = await PDFDocument.create();
  pdf.registerFontkit(fontkit);
  const page = pdf.addPage([600, 800]);
  const embedded = await pdf.embedFont(lato, { subset: true });
  const standard = await pdf.embedFont(StandardFonts.HelveticaBold);
  page.drawText("Embedded words", { x: 40, y: 700, size: 14, font: embedded });
  page.drawText("Standard words", { x: 40, y: 600, size: 14, font: standard });
  return pdf.save();
}

// The renderer hands a page's fonts to the page once it has drawn (or
// listed the drawing operations of) that page.
async function drawn(source: Source): Promise<void> {
  await (await getPageProxy(source.pdf, 0)).getOperatorList();
}

describe("fonts of existing text", () => {
  it("keeps the embedded file of a subset font and not of a standard one", async () => {
    const source = await loadSource(await twoFontPdf(), "fonts.pdf");
    await drawn(source);
    const [emb, std] = await pageTextRuns(source, 0);
    expect([emb!.text, std!.text]).toEqual(["Embedded words", "Standard words"]);

    const embRef = await pageFontInfo(source, 0, emb!.fontName);
    expect(embRef.name).toMatch(/Lato/);
    expect(embRef.key).toBe(`${source.id}:${emb!.fontName}`);
    expect(embRef.cssLoaded).toBeTruthy();
    const bytes = embeddedFontBytes(embRef.key)!;
    expect(bytes.length).toBeGreaterThan(100);
    // The kept file is a font the worker can measure and draw with.
    expect(fontkitMetrics(bytes).advance("words")).toBeGreaterThan(0);

    const stdRef = await pageFontInfo(source, 0, std!.fontName);
    expect(stdRef).toMatchObject({ name: "Helvetica-Bold", bold: true, italic: false });
    expect(embeddedFontBytes(stdRef.key)).toBeUndefined();
    await source.pdf.destroy();
  });

  it("takes a font's weight and serif look from its descriptor when its name says neither", async () => {
    // A subset of Lato renamed so its name tells nothing; the descriptor says bold and serif.
    const pdf = await PDFDocument.create();
    pdf.registerFontkit(fontkit);
    const font = await pdf.embedFont(lato, { subset: true });
    pdf.addPage([600, 800]).drawText("Heading", { x: 40, y: 700, size: 14, font });
    await font.embed();
    const type0 = pdf.context.lookup(font.ref) as PDFDict;
    type0.set(PDFName.of("BaseFont"), PDFName.of("QXKRTA+PaperHead"));
    const cid = pdf.context.lookup((type0.lookup(PDFName.of("DescendantFonts")) as PDFArray).get(0)) as PDFDict;
    const descriptor = cid.lookup(PDFName.of("FontDescriptor")) as PDFDict;
    descriptor.set(PDFName.of("FontName"), PDFName.of("QXKRTA+PaperHead"));
    descriptor.set(PDFName.of("Flags"), PDFNumber.of(4 | (1 << 18)));
    descriptor.set(PDFName.of("FontFamily"), PDFString.of("Paper Roman"));
    setExportWorkerFactory(() => new InProcessWorker() as unknown as Worker);
    const source = await loadSource(await pdf.save(), "heading.pdf");
    try {
      await drawn(source);
      const [run] = await pageTextRuns(source, 0);
      const ref = await pageFontInfo(source, 0, run!.fontName);
      expect(ref).toMatchObject({ name: "QXKRTA+PaperHead", bold: true, italic: false, serif: true, mono: false });
    } finally {
      setExportWorkerFactory(null);
      await source.pdf.destroy();
    }
  });

  // Real-world and broken files: every page either gives well-formed runs
  // and index, or fails; nothing half-made comes back.
  it.each([
    "basicapi.pdf",
    "french_diacritics.pdf",
    "ArabicCIDTrueType.pdf",
    "TrueType_without_cmap.pdf",
    "copy_paste_ligatures.pdf",
    "hello_world_rotated.pdf",
    "GHOSTSCRIPT-698804-1-fuzzed.pdf",
    "PDFBOX-3148-2-fuzzed.pdf",
    "ContentStreamCycleType3insideType3.pdf",
  ])("%s", async (name) => {
    let source: Source;
    try {
      source = await loadSource(corpus(name), name);
    } catch {
      return;
    }
    try {
      await drawn(source).catch(() => {});
      const runs = await pageTextRuns(source, 0).catch(() => null);
      for (const r of runs ?? []) {
        expect(r.text.trim()).not.toBe("");
        expect(r.text).toBe(r.text.trimEnd());
        expect(r.width).toBeGreaterThan(0.5);
        for (const v of [r.x, r.y, r.width, r.height, r.baseline, r.size]) expect(Number.isFinite(v)).toBe(true);
        const ref = await pageFontInfo(source, 0, r.fontName);
        expect(ref.key).toBe(`${source.id}:${r.fontName}`);
        if (embeddedFontBytes(ref.key)) expect(ref.name).not.toBe("");
      }
      const index = await pageTextIndex(source, 0).catch(() => null);
      if (index) {
        expect(index.lower.length).toBe(index.text.length);
        expect(index.seg.length).toBe(index.text.length);
        expect(Math.max(-1, ...index.seg)).toBeLessThan(index.segs.length);
      }
    } finally {
      await source.pdf.destroy();
    }
  });

  it("reads a subset name as extractable even when it hides a standard family", () => {
    expect(isExtractableFont({ name: "QWERTY+Arial", data: new Uint8Array([1]) })).toBe(true);
  });
});
