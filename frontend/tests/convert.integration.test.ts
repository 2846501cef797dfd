// PDF to text and to Word on real files, read by the real renderer: a
// two-column article with a photograph and a three-page corpus file. The
// words must come out in the order poppler's pdftotext reads them, the Word
// file must hold them too, and LibreOffice must open it and find the same.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { strFromU8, unzipSync } from "fflate";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { PDFDocumentProxy } from "pdfjs-dist";

import { openPdfForReading, pdfToDocx, pdfToText } from "../src/convert/convertPdf";
import { nodeRaster } from "./support/nodeRaster";


const repoPath = (path: string) => fileURLToPath(new URL(`../../${path}`, import.meta.url));

const paper = "tests/fixtures/two-column-paper.pdf";
const calgray = "tests/corpus/calgray.pdf";

// The article writes its text in reading order, column after column, and
// pdftotext's raw mode keeps that order; its default mode rebuilds columns
// on its own and reads the top of the right column in the middle of the
// left one, beside the photograph. The corpus file writes its table from the
// bottom row up, which the default mode puts back top to bottom.
const pdftotextMode: Record<string, string[]> = { [paper]: ["-raw"], [calgray]: [] };

function pdftotextWords(path: string): string[] {
  const args = [...pdftotextMode[path]!, "-enc", "UTF-8", repoPath(path), "-"];
  return words(execFileSync("pdftotext", args, { encoding: "utf8" }));
}

// Words, with a word broken by a hyphen at a line's end joined up again.
function words(text: string): string[] {
  const out: string[] = [];
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const last = out[out.length - 1];
    if (last && /[A-Za-z]-$/.test(last) && /^[a-z]/.test(word)) out[out.length - 1] = last.slice(0, -1) + word;
    else out.push(word);
  }
  return out;
}

interface DocxRead {
  files: Record<string, Uint8Array>;
  paragraphs: { text: string; heading: boolean; italic: string[] }[];
  pageBreaks: number;
  pictures: number;
}

const unescape = (text: string) =>
  text.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&amp;/g, "&");

// The document's paragraphs as the writer lays them out, one element after
// another with no white space between tags.
function readDocx(bytes: Uint8Array): DocxRead {
  const files = unzipSync(bytes);
  const xml = strFromU8(files["word/document.xml"]!);
  const paragraphs = [...xml.matchAll(/<w:p>(.*?)<\/w:p>|<w:p\/>/g)].map(([, body = ""]) => {
    let text = "";
    const italic: string[] = [];
    for (const [, run = ""] of body.matchAll(/<w:r>(.*?)<\/w:r>/g)) {
      const runText = [...run.matchAll(/<w:t xml:space="preserve">([^<]*)<\/w:t>|<w:tab\/>/g)]
        .map(([tag, t]) => (tag === "<w:tab/>" ? "\t" : unescape(t ?? "")))
        .join("");
      if (run.includes("<w:i/>")) italic.push(runText);
      text += runText;
    }
    return { text, heading: body.startsWith('<w:pPr><w:pStyle w:val="Heading1"/>'), italic };
  });
  return {
    files,
    paragraphs,
    pageBreaks: xml.split('<w:br w:type="page"/>').length - 1,
    pictures: xml.split("<w:drawing>").length - 1,
  };
}

const pngSize = (png: Uint8Array) => {
  const view = new DataView(png.buffer, png.byteOffset);
  return [view.getUint32(16), view.getUint32(20)];
};

let scratch = "";
const docs = new Map<string, PDFDocumentProxy>();
const docxOut = new Map<string, Uint8Array>();

async function open(path: string): Promise<PDFDocumentProxy> {
  let doc = docs.get(path);
  if (!doc) {
    doc = await openPdfForReading(new Uint8Array(readFileSync(repoPath(path))));
    docs.set(path, doc);
  }
  return doc;
}

beforeAll(() => {
  scratch = mkdtempSync(join(tmpdir(), "vno-convert-"));
});

afterAll(async () => {
  for (const doc of docs.values()) await doc.destroy();
  rmSync(scratch, { recursive: true, force: true });
});

describe.each([
  { file: paper, pages: 2 },
  { file: calgray, pages: 3 },
])("$file", ({ file, pages }) => {
  it("converts to text in pdftotext's word order, one section per page, CR LF and no byte-order mark", async () => {
    const progress: string[] = [];
    const text = await pdfToText(await open(file), { onProgress: (n, total) => progress.push(`${n}/${total}`) });
    expect(progress).toEqual(Array.from({ length: pages }, (_, i) => `${i + 1}/${pages}`));
    expect(text.startsWith("-------- Page 1 --------\r\n\r\n")).toBe(true);
    expect(text.match(/^-------- Page \d+ --------\r\n/gm)).toHaveLength(pages);
    expect(text.charCodeAt(0)).not.toBe(0xfeff);
    expect(text.replace(/\r\n/g, "")).not.toMatch(/[\r\n]/);
    expect(text.endsWith("\r\n") && !text.endsWith("\r\n\r\n")).toBe(true);
    expect(words(text.replace(/^-------- Page \d+ --------\r\n/gm, ""))).toEqual(pdftotextWords(file));
  });

  it("converts to Word holding the same words in the same order, a page break between pages", async () => {
    const bytes = await pdfToDocx(await open(file), { raster: nodeRaster, title: "Converted" });
    docxOut.set(file, bytes);
    const read = readDocx(bytes);
    expect(words(read.paragraphs.map((p) => p.text).join("\n"))).toEqual(pdftotextWords(file));
    expect(read.pageBreaks).toBe(pages - 1);
    expect(strFromU8(read.files["docProps/core.xml"]!)).toContain("<dc:title>Converted</dc:title>");
  });
});

describe("the two-column article in Word", () => {
  it("has its headings, lists, italics and photograph", async () => {
    const read = readDocx(docxOut.get(paper) ?? (await pdfToDocx(await open(paper), { raster: nodeRaster })));
    expect(read.paragraphs.filter((p) => p.heading).map((p) => p.text)).toEqual([
      "Sediment Transport in Small Upland",
      "Streams: A Field Study",
      "Abstract",
      "1 Introduction",
      "2 Method",
      "3 Results",
      "4 Discussion",
      "Acknowledgements",
    ]);
    const items = read.paragraphs.map((p) => p.text).filter((t) => /^(•|\d\.) /.test(t));
    expect(items).toEqual([
      "• Stones were painted in a colour that marked their size class.",
      "• Traps were emptied, dried and weighed within two days.",
      "• Water level was logged every ten minutes by a pressure sensor.",
      "1. The largest flood alone accounted for forty percent of the total load.",
      "2. Forested reaches lost fewer stones than open reaches in every size class.",
      "3. Traps filled fastest in the week after snow melt.",
    ]);
    expect(read.paragraphs.find((p) => p.text.startsWith("Maren Holt"))!.italic).toHaveLength(1);
    expect(read.paragraphs.some((p) => p.italic.some((t) => t.includes("annual averages hide the")))).toBe(true);

    // The photograph is 170 pixels square, drawn 5 cm wide on the page.
    expect(read.pictures).toBe(1);
    const media = Object.keys(read.files).filter((n) => n.startsWith("word/media/"));
    expect(media).toEqual(["word/media/image1.png"]);
    expect(pngSize(read.files["word/media/image1.png"]!)).toEqual([170, 170]);
    const extent = strFromU8(read.files["word/document.xml"]!).match(/<wp:extent cx="(\d+)" cy="(\d+)"/)!;
    expect(Number(extent[1]) / 12700).toBeCloseTo(141.7, 0);
  });

  it("leaves the pictures out on request and still reads the fonts' styles", async () => {
    const read = readDocx(await pdfToDocx(await open(paper), { raster: nodeRaster, images: false }));
    expect(read.pictures).toBe(0);
    expect(Object.keys(read.files).some((n) => n.startsWith("word/media/"))).toBe(false);
    expect(read.paragraphs.find((p) => p.text.startsWith("Maren Holt"))!.italic).toHaveLength(1);
    expect(read.paragraphs.filter((p) => p.heading)).toHaveLength(8);
  });

  it("converts a page range in its own order and stops when cancelled", async () => {
    const doc = await open(paper);
    const backwards = await pdfToText(doc, { pages: [1, 0] });
    expect(backwards.indexOf("that a few rare events")).toBeLessThan(backwards.indexOf("Sediment Transport"));
    expect(backwards.startsWith("-------- Page 1 --------\r\n\r\nthat a few rare events")).toBe(true);
    const single = await pdfToText(doc, { pages: [1] });
    expect(single.startsWith("that a few rare events")).toBe(true);

    const controller = new AbortController();
    const seen: number[] = [];
    const run = pdfToDocx(doc, {
      raster: nodeRaster,
      signal: controller.signal,
      onProgress: (n) => {
        seen.push(n);
        controller.abort();
      },
    });
    await expect(run).rejects.toMatchObject({ name: "AbortError", message: "Cancelled" });
    expect(seen).toEqual([1]);
  });
});

describe("LibreOffice", () => {
  it("opens both Word files and finds the words of the PDFs in their order", async () => {
    const names: string[] = [];
    for (const file of [paper, calgray]) {
      const bytes = docxOut.get(file) ?? (await pdfToDocx(await open(file), { raster: nodeRaster }));
      const name = file.replace(/^.*\//, "").replace(/\.pdf$/, "");
      writeFileSync(join(scratch, `${name}.docx`), bytes);
      names.push(name);
    }
    // One run for both files: LibreOffice takes seconds to start. Its own
    // profile folder keeps it apart from any other copy running on the machine.
    execFileSync(
      "soffice",
      [
        `-env:UserInstallation=file://${join(scratch, "profile")}`,
        "--headless",
        "--convert-to",
        "txt:Text (encoded):UTF8",
        "--outdir",
        scratch,
        ...names.map((n) => join(scratch, `${n}.docx`)),
      ],
      // A machine busy with other work slows its start a great deal.
      { timeout: 480_000, stdio: "ignore" },
    );
    for (const [i, file] of [paper, calgray].entries()) {
      const text = readFileSync(join(scratch, `${names[i]}.txt`), "utf8");
      expect(words(text.replace(/^\uFEFF/, ""))).toEqual(pdftotextWords(file));
    }
  }, 540_000);
});
