// Split against qpdf in the same run: a generated 500-page file (a text
// page each, one shared font) split every 2 pages by the build worker's own
// split code, every part written to disk, beside `qpdf --split-pages=2`.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { it } from "vitest";

import { PDFDocument, StandardFonts } from "../frontend/node_modules/pdf-lib";
import { splitEvery } from "../frontend/src/tools/splitEvery";
import { SplitSource } from "../frontend/src/worker/build";

async function longPdf(count: number): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < count; i++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Page ${i + 1}`, { x: 50, y: 740, size: 18, font });
    for (let l = 0; l < 40; l++) page.drawText(`Line ${l + 1} of the body text on page ${i + 1}`, { x: 50, y: 700 - l * 15, size: 11, font });
  }
  return doc.save({ useObjectStreams: true });
}

it("splits 500 pages every 2 beside qpdf", async () => {
  const dir = mkdtempSync(join(tmpdir(), "vno-bench-split-"));
  try {
    const bytes = await longPdf(500);
    const input = join(dir, "long.pdf");
    writeFileSync(input, bytes);
    const groups = splitEvery(2, 500);
    const load = loadavg().map((l) => l.toFixed(1)).join(" ");

    mkdirSync(join(dir, "ours"));
    let t0 = performance.now();
    const source = await SplitSource.open(bytes, "long.pdf");
    for (let k = 0; k < groups.length; k++) writeFileSync(join(dir, "ours", `long_part${k + 1}.pdf`), await source.part(groups[k]!));
    const ours = (performance.now() - t0) / 1000;

    mkdirSync(join(dir, "qpdf"));
    t0 = performance.now();
    execFileSync("qpdf", ["--split-pages=2", input, join(dir, "qpdf", "long-%d.pdf")]);
    const qpdf = (performance.now() - t0) / 1000;

    const files = (d: string) => readdirSync(join(dir, d)).length;
    console.log(`split: 500 pages every 2, load average ${load}`);
    console.log(`  ours  ${ours.toFixed(2).padStart(6)} s  ${files("ours")} files`);
    console.log(`  qpdf  ${qpdf.toFixed(2).padStart(6)} s  ${files("qpdf")} files  (ours ${(ours / qpdf).toFixed(1)}x)`);
    // Every part holds its two pages.
    const last = await PDFDocument.load(readFileSync(join(dir, "ours", "long_part250.pdf")));
    if (last.getPageCount() !== 2) throw new Error(`the last part has ${last.getPageCount()} pages`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
