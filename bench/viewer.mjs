// The viewer in the real window, beside `mutool draw` of the same pages in the
// same run: launch to the home screen and open to the first page drawn (both
// counted from the program's own process start), a jump to page 900, End to
// the last page, stepping page by page, and the memory of the program's
// processes after paging through 100 pages. Medians over the rounds. Beside
// the launch, the floor under it: the bare WebKitGTK window of
// bench/webkit-floor.c, in the same rounds and from its own process start.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { launch } from "../e2e/lib/app.js";
import { descendants, processStart } from "../e2e/lib/processes.js";
import { benchDocs } from "./lib/docs.mjs";
import { loadAverage, median } from "./lib/figures.mjs";
import { floorLaunch, programLaunch } from "./lib/launches.mjs";
import { firstPageDrawn, programProcesses, scrollAndWait } from "./lib/viewerSteps.mjs";

const rounds = Number(process.env.VNO_BENCH_ROUNDS || 3);
const targets = { launch: 0.6, open: 0.8, jump: 0.3, step: 0.15, memory: 400 };

const dir = mkdtempSync(join(tmpdir(), "vno-bench-viewer-"));
for (const doc of benchDocs) writeFileSync(join(dir, doc.file), doc.make());
const long = join(dir, benchDocs[2].file);

// ---- the peer -------------------------------------------------------------------------

const hasMutool = spawnSync("mutool", ["-v"], { stdio: "ignore" }).error === undefined;

// Seconds for one `mutool draw` of the pages at 96 dpi, and its peak memory in MB.
function mutool(file, pages) {
  const script = `import resource, subprocess, sys, time
t = time.monotonic()
subprocess.run(["mutool", "draw", "-q", "-r", "96", "-o", "/dev/null", sys.argv[1], sys.argv[2]], check=True)
print(time.monotonic() - t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024)`;
  const r = spawnSync("python3", ["-c", script, file, pages], { encoding: "utf8" });
  if (r.status !== 0) return null;
  const [secs, mb] = r.stdout.trim().split(/\s+/).map(Number);
  return { secs, mb };
}

// ---- the program ----------------------------------------------------------------------

// The program's processes share WebKit's and GTK's libraries, so the sum of
// their resident sizes counts those pages once per process. The proportional
// set size (`Pss`) splits each shared page among its users, so its sum is
// what the program holds in all; the plain sum is printed beside it.
function memoryMb(app) {
  let pss = 0;
  let rss = 0;
  let web = 0;
  let program = 0;
  let network = 0;
  for (const { pid, name } of programProcesses(app)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const kb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, "m").exec(rollup)?.[1] || 0);
      pss += kb("Pss");
      rss += kb("Rss");
      if (name.startsWith("WebKitWebProces")) web += kb("Pss");
      if (name === "vornelo-pdf") program += kb("Pss");
      if (name.startsWith("WebKitNetworkPr")) network += kb("Pss");
    } catch {
      // gone meanwhile
    }
  }
  return { total: pss / 1024, rss: rss / 1024, web: web / 1024, program: program / 1024, network: network / 1024 };
}

// When the program's own process started, in Date.now() terms: the driver's
// start-up before it isn't ours to count.
function programStart(app) {
  const program = descendants(app.driverProcess.pid).map(processStart).find((p) => p?.name === "vornelo-pdf");
  return program ? program.ms : NaN;
}

// Seconds from `since` until the page shows its first drawn page box (or the home screen).
async function waitFor(app, since, script, what, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await app.driver.executeScript(script)) return (Date.now() - since) / 1000;
    await sleep(10);
  }
  throw new Error(`${what} never happened`);
}

const loadAtStart = loadAverage();
const results = { launch: [], launchDriver: [], navigation: [], homeFrame: [], floor: [], floorNavigation: [], floorScheme: [], floorSchemeNavigation: [], page: {}, jump: [], end: [], step: [], memory: [], rss: [], web: [], program: [], network: [], canvases: [], canvasMb: [], boxes: [] };
for (const doc of benchDocs) {
  results[doc.file] = [];
  results[`${doc.file} from the driver`] = [];
}

for (let round = 0; round < rounds; round++) {
  {
    const ours = await programLaunch();
    results.launch.push(ours.home);
    results.launchDriver.push(ours.fromDriver);
    results.navigation.push(ours.navigation);
    results.homeFrame.push(ours.frame);
    // The page's own clock: from its navigation to DOMContentLoaded, load and the home screen's first frame.
    for (const [k, v] of Object.entries(ours.inPage)) (results.page[k] ??= []).push(v);
    // The floor under it, in the same round: the bare WebKitGTK window, its page inline and through a scheme.
    for (const [key, options] of [["floor", []], ["floorScheme", ["--scheme"]]]) {
      try {
        const bare = await floorLaunch(options);
        results[key].push(bare.frame);
        results[`${key}Navigation`].push(bare.navigation);
      } catch (e) {
        console.error(`bench/viewer.mjs: the bare window (${options.join(" ") || "inline"}): ${e.message}`);
      }
    }
  }
  for (const doc of benchDocs) {
    const file = join(dir, doc.file);
    const t0 = Date.now();
    const app = await launch({ args: [file] });
    try {
      // Like the launch row, from the program's own process start; the driver's spawn beside it.
      const fromDriver = await waitFor(app, t0, firstPageDrawn, `the first page of ${doc.file}`);
      results[`${doc.file} from the driver`].push(fromDriver);
      results[doc.file].push(fromDriver - (programStart(app) - t0) / 1000);
      if (file !== long) continue;
      await sleep(500);
      results.jump.push(await app.driver.executeAsyncScript(scrollAndWait, 899));
      results.end.push(await app.driver.executeAsyncScript(scrollAndWait, doc.pages - 1));
      const steps = [];
      for (let i = 0; i < 100; i++) steps.push(await app.driver.executeAsyncScript(scrollAndWait, i));
      results.step.push(median(steps.slice(1)));
      const mem = memoryMb(app);
      results.memory.push(mem.total);
      results.rss.push(mem.rss);
      results.web.push(mem.web);
      results.program.push(mem.program);
      results.network.push(mem.network);
      // What the page itself holds in pictures: its canvases with a bitmap, and their pixels.
      const held = await app.driver.executeScript(`const live = [...document.querySelectorAll("canvas")].filter((c) => c.width > 0);
        return { count: live.length, mb: live.reduce((a, c) => a + c.width * c.height * 4, 0) / 1048576,
                 boxes: document.querySelectorAll(".page-box:not(.page-slot)").length };`);
      results.canvases.push(held.count);
      results.canvasMb.push(held.mb);
      results.boxes.push(held.boxes);
    } finally {
      await app.dispose();
    }
  }
}

// The peer, the same pages in the same run.
const peer = {};
if (hasMutool) {
  const times = (file, page) => median(Array.from({ length: rounds }, () => mutool(file, page)?.secs ?? NaN));
  for (const doc of benchDocs) peer[doc.file] = times(join(dir, doc.file), "1");
  peer.jump = times(long, "900");
  peer.end = times(long, "1000");
  peer.step = median([2, 3, 4, 5, 6].map((p) => mutool(long, String(p))?.secs ?? NaN));
  peer.memory = mutool(long, "1-100")?.mb ?? NaN;
}

const row = (what, ours, theirs, target, unit = "s") => {
  const fmt = (v) => (Number.isFinite(v) ? (unit === "s" ? v.toFixed(3) : v.toFixed(0)) : "-");
  if (target === undefined) return console.log(`${what.padEnd(34)} ${fmt(ours).padStart(9)} ${unit}`);
  const ok = Number.isFinite(ours) ? (ours <= target ? "ok" : "over") : "-";
  console.log(`${what.padEnd(34)} ${fmt(ours).padStart(9)} ${unit}   mutool ${fmt(theirs).padStart(9)} ${unit}   target ${String(target).padStart(5)} ${unit}  ${ok}`);
};

console.log(`viewer benchmark, ${rounds} rounds, medians${hasMutool ? "" : " (mutool not installed: run scripts/deps --bench for the peer column)"}`);
// Colleagues' builds share the machine: a figure means little without the load beside it.
console.log(`  load average at the start ${loadAtStart}, at the end ${loadAverage()}`);
row("launch to home screen", median(results.launch), NaN, targets.launch);
console.log(`  (from the program's process start; from the driver's spawn: ${median(results.launchDriver).toFixed(3)} s)`);
const pageClock = (k) => (median(results.page[k] ?? []) || NaN).toFixed(3);
console.log(`  (in the page, from its navigation: DOMContentLoaded ${pageClock("scripts")} s, load ${pageClock("load")} s, home screen ${pageClock("home")} s)`);
row("  our navigation start", median(results.navigation));
row("bare WebKitGTK window, first paint", median(results.floor), NaN, targets.launch);
row("  its navigation start", median(results.floorNavigation));
console.log(`  (bench/webkit-floor.c started directly, its page inline, in the same rounds; its page through a custom scheme: ` +
  `first paint ${median(results.floorScheme).toFixed(3)} s, navigation start ${median(results.floorSchemeNavigation).toFixed(3)} s; ` +
  `our home screen's first frame by the page's own mark ${median(results.homeFrame).toFixed(3)} s; all from each process's start)`);
for (const doc of benchDocs) row(`open ${doc.name}, first page`, median(results[doc.file]), peer[doc.file], targets.open);
console.log(`  (open rows from the program's process start; from the driver's spawn: ${benchDocs.map((d) => median(results[`${d.file} from the driver`]).toFixed(3)).join(" / ")} s)`);
row("jump to page 900", median(results.jump), peer.jump, targets.jump);
row("End to the last page", median(results.end), peer.end, targets.jump);
row("step one page", median(results.step), peer.step, targets.step);
row("memory after 100 pages", median(results.memory), peer.memory, targets.memory, "MB");
console.log(`  (proportional set sizes; the web process alone ${median(results.web).toFixed(0)} MB, the program itself ${median(results.program).toFixed(0)} MB, its network process ${median(results.network).toFixed(0)} MB; resident sizes summed, shared pages counted once per process: ${median(results.rss).toFixed(0)} MB)`);
console.log(`  (in the page: ${median(results.canvases)} canvases with a bitmap, ${median(results.canvasMb).toFixed(1)} MB of pixels, ${median(results.boxes)} page boxes built)`);

rmSync(dir, { recursive: true, force: true });
