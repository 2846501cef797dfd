// Split in the real window beside qpdf in the same run: a generated 500-page
// file split every 2 pages through the Tools page, timed from the click on
// Split to the notice that the parts are written (the build workers, the
// transfer to the host and the writes to disk), then `qpdf --split-pages=2`
// on the same file. The workers start as the Split panel opens and read the
// chosen file while the split is set up, as they do for a user; the first
// run after launch still builds with code the workers run for the first time.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";

import { launch } from "../e2e/lib/app.js";
import { answerChooser } from "../e2e/lib/chooser.js";
import { labelledPdf } from "../e2e/lib/pdf.js";
import { click, openTool, setInput, waitToast } from "../e2e/lib/toolsPage.js";

const pages = 500;

// The split is timed in the page, from the click on Split to the notice's
// text: the driver's own look for the notice comes every 200 ms, coarser than
// the split, and looking more often would hold the page's thread it measures.
const clock = `
const c = (window.__vnoSplitClock = {});
const onClick = (e) => {
  if (e.target.closest?.("button")?.textContent?.trim() === "Split") c.t0 ??= performance.now();
};
document.addEventListener("click", onClick, true);
const seen = new MutationObserver(() => {
  if (c.t1 === undefined && /^Wrote 250 files/.test(document.querySelector(".toast-text")?.textContent ?? "")) {
    c.t1 = performance.now();
    seen.disconnect();
    document.removeEventListener("click", onClick, true);
  }
});
seen.observe(document.body, { subtree: true, childList: true, characterData: true });`;
const dir = mkdtempSync(join(tmpdir(), "vno-bench-split-window-"));
const app = await launch();
try {
  const d = app.driver;
  const runs = Number(process.env.SPLIT_RUNS || 2);
  console.log(`split in the window: ${pages} pages every 2, load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  for (let run = 1; run <= runs; run++) {
    const ours = join(dir, `ours${run}`);
    mkdirSync(ours);
    const src = join(ours, "long.pdf");
    writeFileSync(src, labelledPdf(Array.from({ length: pages }, (_, i) => `Page ${i + 1}`), { w: 612, h: 792 }));
    await openTool(d, "Split");
    await click(d, "Choose PDF");
    await answerChooser("Open", src);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-footer .tool-hint")?.textContent`), 20000);
    await setInput(d, "Pages per file", "2");
    await d.executeScript(clock);
    await click(d, "Split");
    await waitToast(d, /^Wrote 250 files/, 600000);
    const clocked = await d.executeScript("return window.__vnoSplitClock");
    const oursS = (clocked.t1 - clocked.t0) / 1000;
    await d.executeScript(`const b = document.querySelector(".toast button"); if (b) b.click();`);

    const peer = join(dir, `qpdf${run}`);
    mkdirSync(peer);
    const t1 = performance.now();
    execFileSync("qpdf", ["--split-pages=2", src, join(peer, "long-%d.pdf")]);
    const qpdfS = (performance.now() - t1) / 1000;
    const parts = readdirSync(ours).filter((n) => n !== "long.pdf").length;
    console.log(`  run ${run}: ours ${oursS.toFixed(2).padStart(6)} s  ${parts} files | qpdf ${qpdfS.toFixed(2).padStart(6)} s  ${readdirSync(peer).length} files  (ours ${(oursS / qpdfS).toFixed(1)}x)`);
  }
} finally {
  await app.dispose();
  rmSync(dir, { recursive: true, force: true });
}
