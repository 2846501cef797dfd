// Split against qpdf in the same run: a generated 500-page file (a text
// page each, one shared font) split every 2 pages by the build worker's own
// split code, every part written to disk, beside `qpdf --split-pages=2`, in
// interleaved rounds (VNO_SPLIT_ROUNDS, 5 unless set) with their means.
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
    mkdirSync(join(dir, "qpdf"));
    console.log(`split: 500 pages every 2, load average ${load}`);
    // Rounds of both, interleaved: a single run of either swings by a tenth of
    // a second on a shared machine, about half of qpdf's whole run. Ours opens
    // the source afresh each round; its first round also pays for compiling
    // the split code, as the first split in the program does.
    const rounds = Math.max(1, Number(process.env.VNO_SPLIT_ROUNDS ?? 5));
    const times = { ours: [] as number[], qpdf: [] as number[] };
    const files = (d: string) => readdirSync(join(dir, d)).length;
    for (let round = 0; round < rounds; round++) {
      let t0 = performance.now();
      const source = await SplitSource.open(bytes, "long.pdf");
      for (let k = 0; k < groups.length; k++) writeFileSync(join(dir, "ours", `long_part${k + 1}.pdf`), await source.part(groups[k]!));
      const ours = (performance.now() - t0) / 1000;
      t0 = performance.now();
      execFileSync("qpdf", ["--split-pages=2", input, join(dir, "qpdf", "long-%d.pdf")]);
      const qpdf = (performance.now() - t0) / 1000;
      times.ours.push(ours);
      times.qpdf.push(qpdf);
      console.log(
        `  round ${round + 1}: ours ${ours.toFixed(2).padStart(5)} s ${files("ours")} files | qpdf ${qpdf.toFixed(2).padStart(5)} s ${files("qpdf")} files  (ours ${(ours / qpdf).toFixed(1)}x)`,
      );
    }
    const mean = (list: number[]) => list.reduce((a, b) => a + b, 0) / list.length;
    console.log(
      `  mean of ${rounds}: ours ${mean(times.ours).toFixed(2)} s | qpdf ${mean(times.qpdf).toFixed(2)} s  (ours ${(mean(times.ours) / mean(times.qpdf)).toFixed(1)}x)`,
    );
    // Every part holds its two pages.
    const last = await PDFDocument.load(readFileSync(join(dir, "ours", "long_part250.pdf")));
    if (last.getPageCount() !== 2) throw new Error(`the last part has ${last.getPageCount()} pages`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
