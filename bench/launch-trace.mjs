// Where launch time goes, one round per block: when the program, its network
// and its web process start (from /proc/<pid>/stat), the program's own marks
// (VNO_TRACE_STARTUP: GTK up, web context, webview, each asset asked and
// ready, each command asked and answered), the page's navigation start,
// DOMContentLoaded and load, the page's own marks, and the home screen.
//
// VNO_TRACE_OPEN names a file to open at launch (a path, or "paper", "book"
// or "long" for the viewer benchmark's documents): the round then ends at
// its first page drawn, and the page's marks show the open path (launch
// files asked, the file read, the chunks, the renderer's document and first
// page, the drawing and its first painted frame).
//
// Seconds from the driver's spawn, and the same from the program's process
// start at the end. VNO_EXE names the build (this checkout's by default) and
// VNO_EXE_B a second one, run in alternate rounds under the same load; the
// medians of both close the run.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { launch } from "../e2e/lib/app.js";
import { descendants, processStart } from "../e2e/lib/processes.js";
import { benchDocs } from "./lib/docs.mjs";
import { loadAverage, median } from "./lib/figures.mjs";
import { firstPageDrawn } from "./lib/viewerSteps.mjs";

const rounds = Number(process.env.VNO_BENCH_ROUNDS || 3);
const builds = [{ label: "A", exe: process.env.VNO_EXE }];
if (process.env.VNO_EXE_B) builds.push({ label: "B", exe: process.env.VNO_EXE_B });
for (const b of builds) b.fromProgram = [], b.fromNavigation = [];

let dir = null;
function openFile(named) {
  if (!named) return null;
  const doc = benchDocs.find((d) => d.file === `${named}.pdf`);
  if (!doc) return named;
  dir = mkdtempSync(join(tmpdir(), "vno-launch-trace-"));
  const file = join(dir, doc.file);
  writeFileSync(file, doc.make());
  return file;
}
const file = openFile(process.env.VNO_TRACE_OPEN);

const homeShown = `return !!document.querySelector(".home-pane .drop-zone")`;
const goal = file ? { script: firstPageDrawn, name: "first page drawn" } : { script: homeShown, name: "home screen" };

console.log(`launch trace${file ? ` opening ${file}` : ""}, load average ${loadAverage()}`);
try {
  for (let round = 0; round < rounds * builds.length; round++) {
    const build = builds[round % builds.length];
    const t0 = Date.now();
    const app = await launch({ binary: build.exe, env: { VNO_TRACE_STARTUP: "1" }, args: file ? [file] : [] });
    let reached = NaN;
    try {
      while (Date.now() - t0 < 30000) {
        if (await app.driver.executeScript(goal.script)) {
          reached = Date.now();
          break;
        }
        await sleep(5);
      }
      // The painted-frame mark lands a frame or two after the canvas has its picture.
      await sleep(100);
      const page = await app.driver.executeScript(`
        const n = performance.getEntriesByType("navigation")[0];
        const marks = performance.getEntriesByType("mark").map((m) => ({ name: m.name, ms: m.startTime }));
        return { origin: performance.timeOrigin, dcl: n.domContentLoadedEventEnd, load: n.loadEventEnd, marks };`);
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
        ...page.marks.map((m) => ({ name: `page: ${m.name}`, ms: page.origin + m.ms })),
        { name: goal.name, ms: reached },
      ].sort((a, b) => a.ms - b.ms);
      console.log(`round ${Math.floor(round / builds.length) + 1}${builds.length > 1 ? `, build ${build.label} (${build.exe})` : ""}`);
      for (const e of events) console.log(`  ${((e.ms - t0) / 1000).toFixed(3)} s  ${e.name}`);
      const program = events.find((e) => e.name === "process vornelo-pdf");
      if (program) {
        build.fromProgram.push(reached - program.ms);
        build.fromNavigation.push(reached - page.origin);
        console.log(`  ${goal.name} ${((reached - program.ms) / 1000).toFixed(3)} s after the program's process started, ` +
          `${((reached - page.origin) / 1000).toFixed(3)} s after the page's navigation start`);
      }
    } finally {
      await app.dispose();
    }
  }
  for (const b of builds) {
    console.log(`build ${b.label}: ${goal.name}, medians of ${b.fromProgram.length} rounds: ` +
      `${(median(b.fromProgram) / 1000).toFixed(3)} s after the program's process started, ` +
      `${(median(b.fromNavigation) / 1000).toFixed(3)} s after the page's navigation start`);
  }
  console.log(`load average ${loadAverage()}`);
} finally {
  if (dir) rmSync(dir, { recursive: true, force: true });
}
