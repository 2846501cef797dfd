// What each of the program's web-engine settings costs at launch: the bare
// WebKitGTK window of bench/webkit-floor.c alone, with each setting the
// program's shell makes, with all of them, under WebKitWebDriver as the
// benchmarks run the program, and the program itself, interleaved round by
// round under the same load. Seconds from each process's own start, medians.
import { floorLaunch, loadAverage, median, programLaunch } from "./lib/launches.mjs";

const rounds = Number(process.env.VNO_BENCH_ROUNDS || 5);
const program = process.env.VNO_EXE;

const variants = [
  { label: "bare window, page inline", run: () => floorLaunch([]) },
  { label: "+ page through a custom scheme", run: () => floorLaunch(["--scheme"]) },
  { label: "+ website data manager", run: () => floorLaunch(["--data-manager"]) },
  { label: "+ memory-pressure settings", run: () => floorLaunch(["--memory-pressure"]) },
  { label: "+ document-viewer cache model", run: () => floorLaunch(["--cache-model"]) },
  { label: "+ user content manager, script", run: () => floorLaunch(["--content-manager"]) },
  { label: "+ webview settings", run: () => floorLaunch(["--settings"]) },
  { label: "+ transparent, undecorated", run: () => floorLaunch(["--transparent"]) },
  { label: "+ web-process sandbox", run: () => floorLaunch(["--sandbox"]) },
  { label: "+ automation allowed, no driver", run: () => floorLaunch(["--automation"]) },
  { label: "all the program's settings", run: () => floorLaunch(["--ours"]) },
  { label: "bare window, driven", run: () => floorLaunch([], { driven: true }) },
  { label: "all settings, driven", run: () => floorLaunch(["--ours"], { driven: true }) },
  { label: "the program, driven", run: () => programLaunch({ binary: program }) },
  { label: "the program, started directly", run: () => programLaunch({ binary: program, driven: false }) },
];
const only = process.env.VNO_FLOOR_ONLY;  // a comma-separated list of variant numbers, from 1
const chosen = only ? only.split(",").map((n) => variants[Number(n) - 1]).filter(Boolean) : variants;
// Results by round: a setting is set against the bare window of its own
// round, which ran under the same load moments apart.
for (const v of chosen) v.results = [], v.failures = [];

const loadBefore = loadAverage();
console.log(`web-engine launch floor, ${rounds} rounds, load average ${loadBefore}`);
for (let round = 0; round < rounds; round++) {
  // Each round starts one further along, so no setting always runs first after a pause.
  for (let i = 0; i < chosen.length; i++) {
    const v = chosen[(i + round) % chosen.length];
    try {
      v.results[round] = await v.run();
    } catch (e) {
      v.failures.push(String(e.message || e).split("\n")[0]);
    }
  }
}

const keys = ["main", "gtk", "webview", "web", "committed", "navigation", "frame"];
const med = (v, k) => median(v.results.filter(Boolean).map((r) => r[k]));
// The median of the round-by-round differences from the bare window.
const paired = (v, base, k) => median(v.results.map((r, i) => (r && base.results[i] ? r[k] - base.results[i][k] : NaN)));
const fmt = (s) => (Number.isFinite(s) ? s.toFixed(3) : "    -");
const delta = (s, base) => (Number.isFinite(s) && Number.isFinite(base) ? `${s >= base ? "+" : "-"}${Math.abs(s - base).toFixed(3)}` : "     -");
const bare = chosen.find((v) => v.label.startsWith("bare window, page"));
const heads = ["main", "gtk ready", "webview", "web process", "committed", "navigation", "first frame"];
console.log(`${"".padEnd(32)}${heads.map((h) => h.padStart(12)).join("")}   vs bare in the same round: navigation, first frame`);
for (const v of chosen) {
  const m = Object.fromEntries(keys.map((k) => [k, med(v, k)]));
  const vs = bare && v !== bare ? `   ${delta(paired(v, bare, "navigation"), 0)} ${delta(paired(v, bare, "frame"), 0)}` : "";
  console.log(`${v.label.padEnd(32)}${keys.map((k) => fmt(m[k]).padStart(12)).join("")}${vs}  (${v.results.filter(Boolean).length} rounds)`);
  for (const f of new Set(v.failures)) console.log(`  failed: ${f}`);
}
console.log(`  (seconds from the process's start, medians; the differences are medians of each round's difference; "first frame" is the bare page's first animation frame after its load, ` +
  `and the program's own mark of its home screen's first frame; the program's home screen as the driver saw it: ` +
  `${fmt(med(chosen.find((v) => v.label === "the program, driven") ?? { results: [] }, "home"))} s)`);
console.log(`  load average at the start ${loadBefore}, at the end ${loadAverage()}`);
