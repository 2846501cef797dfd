// Opens every PDF of ../shared/corpus in the real window and pages through
// it: counts pages drawn, pages that show their error, and pages that never
// finished (neither drawn nor an error after the page time limit). The last
// kind must stay at none. Files that don't open (a password, a broken file)
// are counted by what the window shows.
import { existsSync, readdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { launch } from "../e2e/lib/app.js";

const corpus = resolve(fileURLToPath(import.meta.url), "..", "..", "..", "shared", "corpus");
if (!existsSync(corpus)) {
  console.log(`corpus sweep: no corpus at ${corpus}; nothing to sweep`);
  process.exit(0);
}
// The page time limit of the front end, plus room for the last steps.
const pageLimitMs = 25000;
const maxPages = Number(process.env.VNO_SWEEP_PAGES || 40);

// In the page: scroll page `index` into view and report how it ends.
const pageOutcome = `
const [index, limit, done] = arguments;
const view = document.querySelector(".viewer");
// Far pages are empty slots until they come near view: look the box up again each time.
const boxOf = () => view && view.querySelector(\`.page-main[data-index="\${index}"]\`);
if (!boxOf()) return done("missing");
const t0 = performance.now();
view.scrollTop = boxOf().offsetTop - 10;
const check = () => {
  const box = boxOf();
  if (!box) return done("missing");
  if (box.querySelector(".page-error")) return done("error");
  const c = box.querySelector("canvas");
  if (c && c.width > 0) return done("drawn");
  if (performance.now() - t0 > limit) return done("stalled");
  setTimeout(check, 50);
};
check();`;

const files = readdirSync(corpus).filter((f) => f.toLowerCase().endsWith(".pdf")).sort();
const totals = { files: files.length, opened: 0, notOpened: 0, drawn: 0, error: 0, stalled: 0 };
const stalled = [];
const t0 = Date.now();
for (const name of files) {
  const app = await launch({ args: [join(corpus, name)] });
  try {
    const d = app.driver;
    let pages = 0;
    const end = Date.now() + 20000;
    while (Date.now() < end) {
      pages = await d.executeScript(`return document.querySelectorAll(".viewer .page-main").length`);
      if (pages > 0) break;
      const prompt = await d.executeScript(`return !!document.querySelector(".modal-backdrop, .toast")`);
      if (prompt) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    if (pages === 0) {
      totals.notOpened++;
      console.log(`${name}: did not open (a password, an error or nothing)`);
      continue;
    }
    totals.opened++;
    const counts = { drawn: 0, error: 0, stalled: 0 };
    for (let i = 0; i < Math.min(pages, maxPages); i++) {
      const outcome = await d.executeAsyncScript(pageOutcome, i, pageLimitMs);
      if (outcome in counts) counts[outcome]++;
      if (outcome === "stalled") stalled.push(`${name} page ${i + 1}`);
    }
    for (const k of Object.keys(counts)) totals[k] += counts[k];
    console.log(`${name}: ${pages} pages; drawn ${counts.drawn}, errors ${counts.error}, never finished ${counts.stalled}`);
  } finally {
    await app.dispose();
  }
}
console.log(
  `corpus sweep: ${totals.files} files in ${((Date.now() - t0) / 1000).toFixed(0)} s; ${totals.opened} opened, ${totals.notOpened} did not; ` +
    `pages drawn ${totals.drawn}, errors shown ${totals.error}, never finished ${totals.stalled}`,
);
if (stalled.length) {
  console.log(`never finished: ${stalled.join(", ")}`);
  process.exitCode = 1;
}
