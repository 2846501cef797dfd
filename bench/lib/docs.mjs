// Generated documents for the viewer benchmark: a 14-page paper and a
// 352-page book of running text in an embedded TrueType font, and a plain
// 1,000-page file; the paper's pages also in any number. Made on each run,
// so the benchmark needs no corpus.
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { buildPdf } from "../../e2e/lib/pdf.js";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const lato = join(repo, "frontend", "node_modules", "@expo-google-fonts", "lato", "400Regular", "Lato_400Regular.ttf");

const words = "the of viewer page render memory worker font canvas bitmap scroll zoom layout document text figure table section result method data value".split(" ");

// Deterministic filler text, so every run draws the same pages.
function lines(seed, count, perLine) {
  let x = seed * 7919 + 1;
  const out = [];
  for (let l = 0; l < count; l++) {
    const w = [];
    for (let i = 0; i < perLine; i++) {
      x = (x * 1103515245 + 12345) % 2147483648;
      w.push(words[x % words.length]);
    }
    out.push(w.join(" "));
  }
  return out;
}

function textPages({ pages, width, height, lineCount, perLine, size, figure }) {
  const objs = ["<< /Type /Catalog /Pages 2 0 R >>", null];
  const font = readFileSync(lato);
  const widths = Array.from({ length: 224 }, () => 520).join(" ");
  objs.push(`<< /Type /Font /Subtype /TrueType /BaseFont /Lato-Regular /FirstChar 32 /LastChar 255 /Widths [${widths}] /Encoding /WinAnsiEncoding /FontDescriptor 4 0 R >>`);
  objs.push("<< /Type /FontDescriptor /FontName /Lato-Regular /Flags 32 /FontBBox [-200 -250 1100 950] /ItalicAngle 0 /Ascent 950 /Descent -250 /CapHeight 700 /StemV 80 /FontFile2 5 0 R >>");
  objs.push({ dict: `/Length1 ${font.length}`, data: font });
  const kids = [];
  for (let p = 0; p < pages; p++) {
    let ops = `BT /F1 ${size} Tf ${size * 1.3} TL 56 ${height - 64} Td`;
    for (const line of lines(p, lineCount, perLine)) ops += ` (${line}) '`;
    ops += " ET";
    if (figure && p % 3 === 1) {
      for (let i = 0; i < 40; i++) ops += ` ${(i % 5) / 5} ${(i % 3) / 3} 0.6 rg ${80 + i * 10} ${120 + (i * 37) % 160} 8 ${20 + (i * 13) % 90} re f`;
    }
    objs.push({ data: ops });
    objs.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objs.length} 0 R >>`);
    kids.push(`${objs.length} 0 R`);
  }
  objs[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${kids.length} >>`;
  return buildPdf(objs);
}

/** The paper's kind of page, `pages` of them. */
export const paperPages = (pages) => textPages({ pages, width: 612, height: 792, lineCount: 52, perLine: 14, size: 10, figure: true });

export const benchDocs = [
  { name: "paper (14 pages)", file: "paper.pdf", pages: 14, make: () => paperPages(14) },
  { name: "book (352 pages)", file: "book.pdf", pages: 352, make: () => textPages({ pages: 352, width: 432, height: 648, lineCount: 36, perLine: 10, size: 10.5 }) },
  { name: "1,000 pages", file: "long.pdf", pages: 1000, make: () => textPages({ pages: 1000, width: 612, height: 792, lineCount: 20, perLine: 10, size: 12 }) },
];
