// Text recognition in the real window beside OCRmyPDF in the same run: the
// 3-page 200 dpi scan of bench/ocr.sh made searchable through the Tools
// page's OCR at its default accuracy, timed from the chosen output to the
// result row (the webview's engine and workers, the copy's build and its
// write), then `ocrmypdf` with its default jobs on the same file. Rounds
// alternate; a fresh program for each, as a first run of the day is.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";

import { launch } from "../e2e/lib/app.js";
import { answerChooser } from "../e2e/lib/chooser.js";
import { click, openTool } from "../e2e/lib/toolsPage.js";
import { makeScan, wordCount } from "./lib/scan.mjs";

const dir = mkdtempSync(join(tmpdir(), "vno-bench-ocr-window-"));
try {
  const src = await makeScan(dir);
  const rounds = Math.max(1, Number(process.env.VNO_OCR_ROUNDS ?? 3));
  const pages = process.env.VNO_OCR_PAGES ?? "";
  console.log(`ocr in the window: 3-page scan at 200 dpi${pages ? `, pages ${pages} (ocrmypdf reads all 3)` : ""}, load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  const ours = [];
  const peers = [];
  for (let round = 1; round <= rounds; round++) {
    const app = await launch();
    let s;
    const out = join(dir, `scan (OCR) ${round}.pdf`);
    try {
      const d = app.driver;
      const workers = await d.executeScript(`return navigator.hardwareConcurrency`);
      await openTool(d, "OCR");
      await click(d, "Choose PDF");
      await answerChooser("Open", src);
      await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-picked")`), 20000, "the file was never picked");
      // VNO_OCR_PAGES reads those pages only, e.g. "1" for one page on its own.
      if (pages) await (await d.findElement({ css: '.tool-panel input[aria-label="Pages"]' })).sendKeys(pages);
      await click(d, "Make searchable");
      await answerChooser("Save", out, { save: true });
      const t0 = performance.now();
      const row = await d.wait(() => d.executeScript(`const r = document.querySelector(".tool-result"); return r && r.textContent`), 1800000, "no result row");
      s = (performance.now() - t0) / 1000;
      if (!pages && !row.includes("3 pages recognized")) throw new Error(`the run ended with "${row}"`);
      if (round === 1) console.log(`  the webview reports ${workers} cores`);
    } finally {
      await app.dispose();
    }
    const peer = join(dir, `ocrmypdf ${round}.pdf`);
    const t1 = performance.now();
    // Its defaults but for the time it gives tesseract on a page, as in bench/ocr.sh.
    execFileSync("ocrmypdf", ["-q", "--tesseract-timeout", "3600", src, peer], { stdio: "ignore" });
    const peerS = (performance.now() - t1) / 1000;
    ours.push(s);
    peers.push(peerS);
    console.log(`  round ${round}: ours ${s.toFixed(2).padStart(6)} s ${String(wordCount(out)).padStart(5)} words | ocrmypdf ${peerS.toFixed(2).padStart(6)} s ${String(wordCount(peer)).padStart(5)} words`);
  }
  const mean = (list) => (list.reduce((a, b) => a + b, 0) / list.length).toFixed(2);
  console.log(`  mean of ${rounds}: ours ${mean(ours)} s | ocrmypdf ${mean(peers)} s`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
