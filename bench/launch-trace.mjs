// Where launch time goes, one round per block: when the program, its network
// and its web process start (from /proc/<pid>/stat), the program's own marks
// (VNO_TRACE_STARTUP: GTK up, web context, webview, each asset asked and
// ready, the page's load events), the page's navigation start,
// DOMContentLoaded and load, and the home screen. Seconds from the driver's
// spawn, and the same from the program's process start at the end.
import { readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

import { launch } from "../e2e/lib/app.js";
import { descendants, processStart } from "../e2e/lib/processes.js";

const rounds = Number(process.env.VNO_BENCH_ROUNDS || 3);
console.log(`launch trace, load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
for (let round = 0; round < rounds; round++) {
  const t0 = Date.now();
  const app = await launch({ env: { VNO_TRACE_STARTUP: "1" } });
  let home = NaN;
  try {
    while (Date.now() - t0 < 30000) {
      if (await app.driver.executeScript(`return !!document.querySelector(".home-pane .drop-zone")`)) {
        home = Date.now();
        break;
      }
      await sleep(5);
    }
    const page = await app.driver.executeScript(`
      const n = performance.getEntriesByType("navigation")[0];
      return { origin: performance.timeOrigin, dcl: n.domContentLoadedEventEnd, load: n.loadEventEnd };`);
    const marks = [...app.log().matchAll(/^vno-trace (\S+) (.*)$/gm)].map((m) => ({ name: m[2], ms: Number(m[1]) }));
    const events = [
      ...descendants(app.driverProcess.pid)
        .map(processStart)
        .filter(Boolean)
        .map((p) => ({ name: `process ${p.name}`, ms: p.ms })),
      ...marks,
      { name: "page: navigation start", ms: page.origin },
      { name: "page: DOMContentLoaded", ms: page.origin + page.dcl },
      { name: "page: load", ms: page.origin + page.load },
      { name: "home screen", ms: home },
    ].sort((a, b) => a.ms - b.ms);
    console.log(`round ${round + 1}`);
    for (const e of events) console.log(`  ${((e.ms - t0) / 1000).toFixed(3)} s  ${e.name}`);
    const program = events.find((e) => e.name === "process vornelo-pdf");
    if (program) console.log(`  home screen ${((home - program.ms) / 1000).toFixed(3)} s after the program's process started`);
  } finally {
    await app.dispose();
  }
}
