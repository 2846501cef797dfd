// What the viewer benchmarks do in the page and which processes they count,
// shared by bench/viewer.mjs and bench/viewer-memory.mjs.
import { readFileSync } from "node:fs";

import { descendants } from "../../e2e/lib/processes.js";

export const firstPageDrawn = `const c = document.querySelector(".viewer .page-main canvas"); return !!c && c.width > 0`;

// In the page: go to page `index` through the toolbar's page box, as a
// person types it, and resolve with the seconds until its canvas holds a
// picture. Only the pages near view exist as elements, so the page box is
// looked up again each frame.
export const scrollAndWait = `
const [index, done] = arguments;
const view = document.querySelector(".viewer");
const boxOf = () => view.querySelector(\`.page-main[data-index="\${index}"]\`);
const input = document.querySelector('input[aria-label="Page number"]');
const t0 = performance.now();
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, String(index + 1));
input.dispatchEvent(new Event("input", { bubbles: true }));
input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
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
