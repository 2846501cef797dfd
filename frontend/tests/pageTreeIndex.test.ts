import { describe, expect, it } from "vitest";
import { PDFDocument } from "pdf-lib";
import type { PDFDocumentProxy } from "pdfjs-dist";

import { pdfjsLib, pdfLoadOptions } from "../src/core/renderer/pdfjs";
import { balancedPageTree } from "../src/core/renderer/pageTreeIndex";
import { rawPdf, type RawObject } from "./support/rawPdf";

const ascii = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));

interface Made {
  bytes: Uint8Array;
  /** Object numbers of the pages, in the order the root lists them. */
  pageNums: number[];
}

// A classic file whose root lists `n` pages (objects 3, 5, 7, ...), listed
// out of object order so order mistakes show. The root gives what pages
// inherit: a rotation, and a media box for the pages that have none.
function flatPdf(n: number, opts: { trailer?: string; rootExtra?: string; count?: number; update?: boolean } = {}): Made {
  const pageNums = Array.from({ length: n }, (_, i) => 3 + 2 * i);
  // Neighbours swapped (5 3 9 7 ...), so the list is not in object order.
  for (let i = 0; i + 1 < n; i += 2) [pageNums[i], pageNums[i + 1]] = [pageNums[i + 1]!, pageNums[i]!];
  const objects: RawObject[] = [
    "<< /Type /Catalog /Pages 2 0 R /PageLayout /TwoColumnLeft /Lang (en\\)x) >>",
    `<< /Type /Pages /Kids [${pageNums.map((p) => `${p} 0 R`).join(" ")}] /Count ${opts.count ?? n} /Rotate 90 /MediaBox [0 0 300 400]${opts.rootExtra ?? ""} >>`,
  ];
  for (let i = 0; i < n; i++) {
    const num = 3 + 2 * i;
    const box = i % 3 === 0 ? "" : ` /MediaBox [0 0 ${100 + (i % 97)} 200]`;
    objects.push(`<< /Type /Page /Parent 2 0 R${box} /Contents ${num + 1} 0 R >>`, { dict: "", data: `BT /F1 12 Tf 10 10 Td (page ${i}) Tj ET` });
  }
  let out = Buffer.from(rawPdf(objects, opts.trailer ?? "")).toString("latin1");
  if (opts.update) {
    // A later revision that changes the catalog: the newest one counts.
    const prev = Number(/startxref\s+(\d+)\s+%%EOF\s*$/.exec(out)![1]);
    const at = out.length;
    out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /PageLayout /SinglePage >>\nendobj\n";
    const xref = out.length;
    out += `xref\n1 1\n${String(at).padStart(10, "0")} 00000 n \ntrailer\n<< /Size ${objects.length + 1} /Root 1 0 R /Prev ${prev}${opts.trailer ?? ""} >>\nstartxref\n${xref}\n%%EOF\n`;
  }
  return { bytes: ascii(out), pageNums };
}

const open = (data: Uint8Array) => pdfjsLib.getDocument({ ...pdfLoadOptions, data: data.slice() }).promise;

async function pageFacts(pdf: PDFDocumentProxy, index: number) {
  const page = await pdf.getPage(index + 1);
  const text = await page.getTextContent();
  return { ref: page.ref, view: page.view, rotate: page.rotate, text: text.items.map((t) => ("str" in t ? t.str : "")).join("") };
}

describe("the renderer's index over a flat page tree", () => {
  const revisions: [string, Parameters<typeof flatPdf>[1]][] = [
    ["one revision, with identifiers and an information dictionary", { trailer: " /ID [<0123456789abcdef0123456789abcdef> <00112233445566778899aabbccddeeff>] /Info 2 0 R" }],
    ["a later revision that changes the catalog", { update: true }],
  ];
  it.each(revisions)("shows the same pages in the same order: %s", async (_, opts) => {
    const n = 2503;
    const { bytes, pageNums } = flatPdf(n, opts);
    const view = balancedPageTree(bytes, 1000);
    expect(view).not.toBeNull();
    // The file's own bytes come first, untouched.
    expect(Buffer.from(view!.subarray(0, bytes.length)).equals(Buffer.from(bytes))).toBe(true);

    const [plain, indexed] = await Promise.all([open(bytes), open(view!)]);
    try {
      expect(indexed.numPages).toBe(n);
      expect(indexed.fingerprints).toEqual(plain.fingerprints);
      expect(await indexed.getPageLayout()).toBe(opts?.update ? "SinglePage" : "TwoColumnLeft");
      for (const i of [0, 1, 2, 3, 1250, 1251, n - 2, n - 1]) {
        const facts = await pageFacts(indexed, i);
        expect(facts).toEqual(await pageFacts(plain, i));
        expect(facts.ref).toEqual({ num: pageNums[i], gen: 0 });
        // A link's target is found through the page's own parent.
        expect(await indexed.getPageIndex(facts.ref!)).toBe(i);
      }
    } finally {
      await Promise.all([plain.destroy(), indexed.destroy()]);
    }
  });

  it("finds the pages of a long file, its tree three levels deep, where the file has them", async () => {
    const n = 20_001;
    const { bytes, pageNums } = flatPdf(n);
    const view = balancedPageTree(bytes);
    expect(view).not.toBeNull();
    const pdf = await open(view!);
    try {
      expect(pdf.numPages).toBe(n);
      for (const i of [n - 1, 0, 63, 64, 4095, 4096, 4097, 12345, n - 2]) {
        const facts = await pageFacts(pdf, i);
        expect(facts.text).toBe(`page ${(pageNums[i]! - 3) / 2}`);
        expect(await pdf.getPageIndex(facts.ref!)).toBe(i);
      }
    } finally {
      await pdf.destroy();
    }
  });

  const plainFile = async () => {
    const doc = await PDFDocument.create();
    for (let i = 0; i < 1200; i++) doc.addPage([200, 200]);
    return doc;
  };
  const left: [string, () => Promise<Uint8Array> | Uint8Array][] = [
    ["a root with few kids", () => flatPdf(500).bytes],
    ["a count other than the kids", () => flatPdf(1500, { count: 1499 }).bytes],
    ["an encrypted file", () => flatPdf(1500, { trailer: " /Encrypt << /Filter /Standard >>" }).bytes],
    ["a table that points to another stream", () => flatPdf(1500, { trailer: " /XRefStm 12" }).bytes],
    ["a cross-reference stream", async () => (await plainFile()).save({ useObjectStreams: true })],
    ["a table whose offsets are off", () => {
      const b = flatPdf(1500).bytes;
      // The catalog's entry one byte late.
      const s = Buffer.from(b).toString("latin1").replace(/65535 f \n(\d{10})/, (_, at: string) => `65535 f \n${String(Number(at) + 1).padStart(10, "0")}`);
      return ascii(s);
    }],
    ["no startxref", () => ascii(Buffer.from(flatPdf(1500).bytes).toString("latin1").replace(/startxref/g, "startxrf"))],
    ["a damaged end", () => flatPdf(1500).bytes.subarray(0, 1000)],
  ];
  it.each(left)("leaves the renderer the bytes as they are for %s", async (_, make) => {
    expect(balancedPageTree(await make(), 1000)).toBeNull();
  });

  it.each([
    [200, false],
    [300, true],
  ])("gives a root of %i kids an index by default: %s", (n, indexed) => {
    expect(balancedPageTree(flatPdf(n).bytes) !== null).toBe(indexed);
  });

  it("takes kids given twice, or the root among them, for no flat list", () => {
    const { bytes } = flatPdf(1500);
    const s = Buffer.from(bytes).toString("latin1");
    expect(balancedPageTree(ascii(s.replace("/Kids [5 0 R 3 0 R", "/Kids [3 0 R 3 0 R")), 1000)).toBeNull();
    expect(balancedPageTree(ascii(s.replace("/Kids [5 0 R 3 0 R", "/Kids [2 0 R 3 0 R")), 1000)).toBeNull();
    expect(balancedPageTree(bytes, 1000)).not.toBeNull();
  });
});
