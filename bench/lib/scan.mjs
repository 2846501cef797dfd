// The text recognition benchmarks' scan: three dense two-column text pages,
// different words on each, rendered at 200 dpi in grey by poppler and put back
// as image-only pages. Made on each run, so the benchmarks need no corpus.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";

const { PDFDocument, StandardFonts } = createRequire(import.meta.url)("../../frontend/node_modules/pdf-lib");

/** The words pdftotext reads back from a file. */
export const wordCount = (file) => execFileSync("pdftotext", [file, "-"], { encoding: "utf8" }).split(/\s+/).filter(Boolean).length;

const words = `the committee reviewed the quarterly figures and found that spending on maintenance had risen
sharply while income from rentals stayed flat over the same period members asked whether the rise
reflected deferred repairs from earlier years or new obligations under the lease agreements signed
last spring the treasurer explained that most of the increase came from roof work on the north wing
which had been postponed twice before and could not wait another winter without risking damage to
the archive rooms below several members questioned the choice of contractor and asked for the tender
documents to be circulated before the next meeting so that the comparison could be checked in detail`.split(/\s+/);

// One page of justified-looking text in two columns, 9 point Times, different words on each page.
export async function textPage(seed) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.TimesRoman);
  const page = doc.addPage([612, 792]);
  const size = 9;
  const colWidth = 250;
  let k = seed * 37;
  for (const x0 of [50, 320]) {
    for (let y = 740; y > 60; y -= size * 1.25) {
      let line = "";
      for (;;) {
        const next = words[k % words.length];
        const candidate = line ? `${line} ${next}` : next;
        if (font.widthOfTextAtSize(candidate, size) > colWidth) break;
        line = candidate;
        k += 1;
      }
      page.drawText(line, { x: x0, y, size, font });
    }
  }
  return doc.save();
}

/** Writes the 3-page scan into `dir` and gives its path. */
export async function makeScan(dir) {
  const out = await PDFDocument.create();
  for (let p = 0; p < 3; p++) {
    const src = join(dir, `text${p}.pdf`);
    writeFileSync(src, await textPage(p));
    execFileSync("pdftoppm", ["-r", "200", "-gray", "-png", "-singlefile", src, join(dir, `scan${p}`)]);
    const png = await out.embedPng(readFileSync(join(dir, `scan${p}.png`)));
    out.addPage([612, 792]).drawImage(png, { x: 0, y: 0, width: 612, height: 792 });
  }
  const file = join(dir, "scan.pdf");
  writeFileSync(file, await out.save());
  return file;
}
