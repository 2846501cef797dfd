// What the viewer benchmarks do in the page and which processes they count,
// shared by bench/viewer.mjs and bench/viewer-memory.mjs.
import { readFileSync } from "node:fs";

import { descendants } from "../../e2e/lib/processes.js";

export const firstPageDrawn = `const c = document.querySelector(".viewer .page-main canvas"); return !!c && c.width > 0`;

// In the page: scroll so page `index` is at the top, and resolve with the
// seconds until its canvas holds a picture.
export const scrollAndWait = `
const [index, done] = arguments;
const view = document.querySelector(".viewer");
// Far pages are empty slots until they come near view: the box is looked up
// again each frame, as the slot is replaced by the page box.
const boxOf = () => view.querySelector(\`.page-main[data-index="\${index}"]\`);
const t0 = performance.now();
view.scrollTop = boxOf().offsetTop - 10;
const check = () => {
  const c = boxOf()?.querySelector("canvas");
  if (c && c.width > 0) done((performance.now() - t0) / 1000);
  else if (performance.now() - t0 > 30000) done(null);
  else requestAnimationFrame(check);
};
requestAnimationFrame(check);`;

/** The program's own processes under the driver: pid and name. */
export function programProcesses(app) {
  const out = [];
  for (const pid of descendants(app.driverProcess.pid)) {
    try {
      const name = /Name:\s+(\S+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] || "";
      if (name === "WebKitWebDriver" || name === "sh") continue;
      out.push({ pid, name });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}
