import { describe, expect, it } from "vitest";
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFNumber, StandardFonts } from "pdf-lib";

import type { FontRef } from "../src/model/text/fontCatalogue";
import type { OcrWord, TextEdit } from "../src/model/records";
import { buildPdf } from "../src/worker/build";
import { encodableText, faceChain, fontCoversText, isCffFont, restrictToCharset } from "../src/worker/fontCache";
import { boxToPageMatrix, multiplyMatrix } from "../src/model/geometry";
import { writeInvisibleText } from "../src/worker/invisibleText";
import { fontFile, loadBack, pageContent, parseOps, qpdfCheck, readText } from "./support/pdfCheck";
import { rawPdf, type RawObject } from "./support/rawPdf";
import { jobOf, save, srcPages, textPages } from "./support/workerFixtures";

const lato = fontFile("lato/400Regular/Lato_400Regular.ttf");
const roboto = fontFile("roboto/400Regular/Roboto_400Regular.ttf");

const ref: FontRef = { key: "src-1:f1", name: "ABCDEF+Lato-Regular", bold: false, italic: false, serif: false, mono: false };

function edit(over: Partial<TextEdit>): TextEdit {
  return {
    id: "r0",
    x: 72,
    y: 88,
    width: 80,
    height: 14,
    baseline: 100,
    original: "OLDRUN",
    text: "New text",
    size: 12,
    color: "#000000",
    bgColor: "#ffffff",
    font: ref,
    fontFamily: null,
    ...over,
  };
}

async function sourcePdf(): Promise<Uint8Array> {
  return save(await textPages(["OLDRUN"]));
}

function baseFonts(doc: PDFDocument): string[] {
  const out: string[] = [];
  for (const [, obj] of doc.context.enumerateIndirectObjects()) {
    if (obj instanceof PDFDict && obj.get(PDFName.of("Type")) === PDFName.of("Font")) {
      const base = obj.get(PDFName.of("BaseFont"));
      if (base) out.push(base.toString().replace(/^\/([A-Z]{6}\+)?/, ""));
    }
  }
  return out;
}

describe("retyped text", () => {
  it("chooses the run's font: embedded, installed, then the standard family", async () => {
    const bytes = await sourcePdf();
    const fonts = { [`emb:${ref.key}`]: lato, [`sys:${ref.key}`]: roboto, lato };
    const cases: { name: string; edit: TextEdit; log: string; font: RegExp }[] = [
      { name: "embedded covers", edit: edit({ id: "r1", text: "Hello" }), log: "r1:emb", font: /Lato/ },
      { name: "installed covers what the subset lacks", edit: edit({ id: "r2", text: "Жук" }), log: "r2:sys", font: /Roboto/ },
      { name: "nothing covers it", edit: edit({ id: "r3", text: "中文" }), log: "r3:std14", font: /^Helvetica$/ },
      {
        name: "bold serif falls back to Times-Bold",
        edit: edit({ id: "r4", text: "中", font: { ...ref, bold: true, serif: true } }),
        log: "r4:std14",
        font: /^Times-Bold$/,
      },
      { name: "monospace falls back to Courier", edit: edit({ id: "r5", text: "中", font: { ...ref, mono: true } }), log: "r5:std14", font: /^Courier$/ },
      { name: "the user's choice wins", edit: edit({ id: "r6", text: "Жук", fontFamily: "lato" }), log: "r6:override:lato", font: /Lato/ },
    ];
    for (const c of cases) {
      const fontLog: string[] = [];
      const out = await buildPdf(jobOf([{ id: "s", name: "s.pdf", bytes }], srcPages("s", [0]), { textEdits: { "s-0": [c.edit] }, fonts, fontLog }));
      expect(qpdfCheck(out).code, c.name).toBe(0);
      expect(fontLog, c.name).toEqual([c.log]);
      const added = baseFonts(await loadBack(out)).filter((n) => n !== "Helvetica" || c.font.source.includes("Helvetica"));
      expect(added.some((n) => c.font.test(n)), `${c.name}: ${added.join(",")}`).toBe(true);
    }
  });

  describe("falling back by what the page's font says of itself", () => {
    // One page whose font is named without its weight or family, as TeX and
    // renamed subsets often are; what it is shows in its descriptor or program.
    const name = "QXKRTA+PaperHead";
    function pageWithFont(descriptor: string, program?: RawObject): Uint8Array {
      const objects: RawObject[] = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        { dict: "", data: "BT /F1 12 Tf 72 692 Td (OLDRUN) Tj ET" },
        `<< /Type /Font /Subtype /Type1 /BaseFont /${name} /FirstChar 32 /LastChar 126 /FontDescriptor 6 0 R >>`,
        `<< /Type /FontDescriptor /FontName /${name} /FontBBox [0 -200 1000 900] /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 ${descriptor}${program ? " /FontFile 7 0 R" : ""} >>`,
      ];
      if (program) objects.push(program);
      return rawPdf(objects);
    }
    // The clear-text head of a Type 1 program, as TeX's fonts carry it.
    const type1 = (info: string): RawObject => ({
      dict: "/Length1 200 /Length2 0 /Length3 0",
      data: `%!PS-AdobeFont-1.0: PaperHead 1.0\n12 dict begin\n/FontInfo 9 dict dup begin\n${info}\nend readonly def\n/FontName /PaperHead def\n`,
    });
    const cases: { name: string; descriptor: string; program?: RawObject; font: string }[] = [
      { name: "flags that say bold and serif", descriptor: "/Flags 262178 /ItalicAngle 0", font: "Times-Bold" },
      { name: "a weight of 700 and a serif flag", descriptor: "/Flags 34 /FontWeight 700 /ItalicAngle 0", font: "Times-Bold" },
      {
        name: "a TeX font whose program says Bold in a Roman family",
        descriptor: "/Flags 4 /ItalicAngle 0",
        program: type1("/FullName (Nimbus Roman No9 L Medium) readonly def\n/FamilyName (Nimbus Roman No9 L) readonly def\n/Weight (Bold) readonly def\n/ItalicAngle 0 def"),
        font: "Times-Bold",
      },
      { name: "an italic angle", descriptor: "/Flags 34 /ItalicAngle -15.5", font: "Times-Italic" },
      { name: "fixed pitch and bold", descriptor: "/Flags 262145 /ItalicAngle 0", font: "Courier-Bold" },
      { name: "a program that says Regular in a sans family", descriptor: "/Flags 4 /ItalicAngle 0", program: type1("/FamilyName (Nimbus Sans L) readonly def\n/Weight (Regular) readonly def"), font: "Helvetica" },
      { name: "nothing said", descriptor: "/Flags 32 /ItalicAngle 0", font: "Helvetica" },
    ];
    it.each(cases)("$name gives $font", async ({ descriptor, program, font }) => {
      const bytes = pageWithFont(descriptor, program);
      const fontLog: string[] = [];
      // What the renderer tells of a font so named: nothing of its look.
      const plain = { ...ref, name, bold: false, italic: false, serif: false, mono: false };
      const out = await buildPdf(jobOf([{ id: "s", name: "s.pdf", bytes }], srcPages("s", [0]), { textEdits: { "s-0": [edit({ id: "r1", text: "Summary", font: plain })] }, fontLog }));
      expect(qpdfCheck(out).code).toBe(0);
      expect(fontLog).toEqual(["r1:std14"]);
      expect(baseFonts(await loadBack(out)).filter((n) => n !== "PaperHead")).toEqual([font]);
    });

    it("reads a TrueType program's weight and family when nothing else tells", async () => {
      const lora = fontFile("lora/700Bold/Lora_700Bold.ttf");
      const bytes = await (async () => {
        // pdf-lib names the font after the file; the page names it without its weight.
        const doc = await PDFDocument.create();
        doc.registerFontkit((await import("@pdf-lib/fontkit")).default);
        // Whole, as office programs embed it: subsets made here keep no OS/2 or post table.
        const font = await doc.embedFont(lora, { subset: false });
        doc.addPage([612, 792]).drawText("OLDRUN", { x: 72, y: 692, size: 12, font });
        await font.embed();
        const dict = doc.context.lookup(font.ref) as PDFDict;
        dict.set(PDFName.of("BaseFont"), PDFName.of(name));
        // Flags that say nothing but "symbolic", so the program alone tells.
        const cid = doc.context.lookup((dict.lookup(PDFName.of("DescendantFonts")) as PDFArray).get(0)) as PDFDict;
        (cid.lookup(PDFName.of("FontDescriptor")) as PDFDict).set(PDFName.of("Flags"), PDFNumber.of(4));
        return doc.save({ useObjectStreams: false });
      })();
      const fontLog: string[] = [];
      const plain = { ...ref, name, bold: false, italic: false, serif: false, mono: false };
      const out = await buildPdf(jobOf([{ id: "s", name: "s.pdf", bytes }], srcPages("s", [0]), { textEdits: { "s-0": [edit({ id: "r1", text: "中", font: plain })] }, fontLog }));
      expect(fontLog).toEqual(["r1:std14"]);
      expect(baseFonts(await loadBack(out))).toContain("Times-Bold");
    });

    it("keeps what the run's reference says when the page has no font of its name", async () => {
      const bytes = pageWithFont("/Flags 262178 /ItalicAngle 0");
      const out = await buildPdf(
        jobOf([{ id: "s", name: "s.pdf", bytes }], srcPages("s", [0]), {
          textEdits: { "s-0": [edit({ id: "r1", text: "Summary", font: { ...ref, name: "Other-Font", italic: true } })] },
        }),
      );
      expect(baseFonts(await loadBack(out)).filter((n) => n !== "PaperHead")).toEqual(["Helvetica-Oblique"]);
    });
  });

  it("passes over a run's font file that can't be read", async () => {
    const bytes = await sourcePdf();
    // Starts like a TrueType file, then nothing a font library can use.
    const broken = new Uint8Array([0, 1, 0, 0, 0, 4, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8]);
    const fontLog: string[] = [];
    const out = await buildPdf(
      jobOf([{ id: "s", name: "s.pdf", bytes }], srcPages("s", [0]), {
        textEdits: { "s-0": [edit({ id: "r1", text: "Hello" })] },
        fonts: { [`emb:${ref.key}`]: broken, [`sys:${ref.key}`]: roboto },
        fontLog,
      }),
    );
    expect(fontLog).toEqual(["r1:sys"]);
    expect(qpdfCheck(out).code).toBe(0);
  });

  it("draws the new text on the run's baseline over an opaque cover", async () => {
    const bytes = await sourcePdf();
    const e = edit({ text: "Replacement words that are longer", bgColor: "#fafafa" });
    const out = await buildPdf(jobOf([{ id: "s", name: "s.pdf", bytes }], srcPages("s", [0]), { textEdits: { "s-0": [e] } }));
    const [page] = await readText(out);
    const item = page!.items.find((t) => t.str.startsWith("Replacement"))!;
    expect(item.str).toBe("Replacement words that are longer");
    expect(item.x).toBeCloseTo(72, 3);
    expect(item.y).toBeCloseTo(792 - 100, 3);
    const ops = parseOps(pageContent(await loadBack(out), 0));
    const pad = Math.max(0.6, 0.04 * 12);
    const cover = ops.find((o) => o.op === "cm" && o.args[4] === 72 - pad)!;
    expect(cover.args[5]).toBeCloseTo(792 - (88 + 14) - pad, 6);
    // The cover grows with the new text, beyond the old run's width.
    const widths = ops.filter((o) => o.op === "l").map((o) => o.args[0] as number);
    expect(Math.max(...widths)).toBeGreaterThan(80 + 2 * pad);
    // The old run stays in the content under the cover.
    expect(pageContent(await loadBack(out), 0)).toContain("(OLDRUN)");
  });

  it("draws only the cover for an emptied run, and nothing for an unchanged one", async () => {
    const bytes = await sourcePdf();
    const fontLog: string[] = [];
    const out = await buildPdf(
      jobOf([{ id: "s", name: "s.pdf", bytes }], srcPages("s", [0]), {
        textEdits: { "s-0": [edit({ id: "gone", text: "" }), edit({ id: "same", text: "OLDRUN" })] },
        fontLog,
      }),
    );
    expect(fontLog).toEqual(["gone:std14"]);
    const ops = parseOps(pageContent(await loadBack(out), 0));
    // One Tj: the source's own text.
    expect(ops.filter((o) => o.op === "Tj")).toHaveLength(1);
    expect(ops.filter((o) => o.op === "f")).toHaveLength(1);
  });

  it("turns newlines into spaces and unknown characters into question marks", async () => {
    const bytes = await sourcePdf();
    const out = await buildPdf(jobOf([{ id: "s", name: "s.pdf", bytes }], srcPages("s", [0]), { textEdits: { "s-0": [edit({ text: "a\nb 中" })] } }));
    const [page] = await readText(out);
    expect(page!.items.map((t) => t.str)).toContain("a b ?");
  });

  it("knows what a font file can show", () => {
    expect(fontCoversText(lato, "Hello\nthere")).toBe(true);
    expect(fontCoversText(lato, "Жук")).toBe(false);
    expect(fontCoversText(new Uint8Array([1, 2, 3]), "a")).toBe(false);
    expect(isCffFont(new TextEncoder().encode("OTTO...."))).toBe(true);
    expect(isCffFont(lato)).toBe(false);
    expect(restrictToCharset("ab\ncé", new Set([..."abc"].map((c) => c.codePointAt(0)!)))).toBe("ab\nc?");
    expect(faceChain(true, true)).toEqual(["bi", "b", "i", "r"]);
    expect(faceChain(false, true)).toEqual(["i", "r"]);
  });
});

describe("invisible text", () => {
  function word(text: string, x0: number, line: number, over: Partial<OcrWord> = {}): OcrWord {
    return { text, x0, y0: 100 + line * 40, x1: x0 + 20 * text.length, y1: 130 + line * 40, conf: 90, baseline: 126 + line * 40, size: 30, line, ...over };
  }

  it("writes recognised words as searchable, spaced, invisible text", async () => {
    // Image pixels at half a point each.
    const toPage: [number, number, number, number, number, number] = [0.5, 0, 0, 0.5, 0, 0];
    const words = [word("Hello", 100, 0), word("there", 250, 0), word("world", 400, 0), word("Next", 100, 1)];
    const out = await buildPdf({ sources: [], pages: [{ kind: "blank", key: "p", width: 612, height: 792, rotation: 0 }], ocrText: { p: { words, toPage } } });
    expect(qpdfCheck(out).code).toBe(0);
    const doc = await loadBack(out);
    const ops = parseOps(pageContent(doc, 0));
    expect(ops.find((o) => o.op === "Tr")?.args).toEqual([3]);
    expect(ops.filter((o) => o.op === "Tm")).toHaveLength(4);
    const res = doc.getPage(0).node.Resources()!.lookup(PDFName.of("Font"), PDFDict);
    expect(res.keys().map(String).filter((k) => k.startsWith("/OCR"))).toHaveLength(1);
    const [page] = await readText(out);
    // Words carry a space to the next word of their line only.
    expect(page!.text).toBe("Hello there worldNext");
    const hello = page!.items.find((t) => t.str.startsWith("Hello"))!;
    expect(hello.x).toBeCloseTo(50, 3);
    expect(hello.y).toBeCloseTo(792 - 63, 3);
  });

  it("leaves out words it can't show and pages without words", async () => {
    const doc = await PDFDocument.create();
    const page = doc.addPage([200, 200]);
    const m = boxToPageMatrix(0, 0, 200, 200, 200, 200);
    expect(await writeInvisibleText(doc, page, [], m)).toBe(0);
    const skipped = [word("中", 0, 0), word("", 0, 0), word("x", 10, 0, { x1: 10 }), word("y", 10, 0, { size: 0, y1: 100 })];
    expect(await writeInvisibleText(doc, page, skipped, m)).toBe(0);
    expect(page.node.Resources()?.get(PDFName.of("Font"))).toBeUndefined();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    expect(await writeInvisibleText(doc, page, [word("ok", 0, 0)], m, { font })).toBe(1);
  });

  it("reduces text to what the font shows", () => {
    const winAnsi = new Set<number>();
    for (let cp = 32; cp < 256; cp++) winAnsi.add(cp);
    const cases = [
      { text: "café", want: "café" },
      { text: "Gödel ő", want: "Gödel o" },
      { text: "șa", want: "sa" },
      { text: "ﬁne", want: "fine" },
      { text: "中文x", want: "x" },
    ];
    for (const c of cases) expect(encodableText(c.text, winAnsi), c.text).toBe(c.want);
    expect(multiplyMatrix([1, 0, 0, 1, 5, 5], [2, 0, 0, 2, 0, 0])).toEqual([2, 0, 0, 2, 10, 10]);
  });
});
