// One launch of the program, or of the bare WebKitGTK window of
// bench/webkit-floor.c, as a timeline in seconds from that process's own
// start (its /proc start time, in Date.now() terms): when its main entry
// ran, GTK was up and the webview made, when its web process started, when
// the webview's load was committed, the page's navigation start and its
// first frame. The same clock and the same start for both, so
// the two can stand side by side.
import { spawn } from "node:child_process";
import { rmSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

import { launch, makeHome, programEnv } from "../../e2e/lib/app.js";
import { descendants, processStart } from "../../e2e/lib/processes.js";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const floorExe = process.env.VNO_FLOOR_EXE || join(repo, "build", "host", "webkit-floor");

export { loadAverage, median } from "./figures.mjs";

async function until(test, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await test()) return;
    await sleep(5);
  }
  throw new Error(`${what} never happened`);
}

// Marks a process wrote as "<prefix> <ms> <what>", by name (the first of each).
function marksIn(log, prefix) {
  const marks = new Map();
  for (const m of log.matchAll(new RegExp(`^${prefix} (\\S+) (.*)$`, "gm"))) if (!marks.has(m[2])) marks.set(m[2], Number(m[1]));
  return marks;
}

// The marks both programs make on their way to the page: main entered, GTK
// up, the webview made.
function hostMarks(marks) {
  return { main: marks.get("main"), gtk: marks.get("gtk ready"), webview: marks.get("webview made") };
}

// Seconds from `start` (ms) to each of `at` (ms); NaN for what didn't happen.
function since(start, at) {
  const out = {};
  for (const [k, ms] of Object.entries(at)) out[k] = ms === undefined || !Number.isFinite(ms) ? NaN : (ms - start) / 1000;
  return out;
}

function firstNamed(processes, prefix) {
  return processes.find((p) => p.name.startsWith(prefix))?.ms;
}

// Starts `exe` the way a launcher does, with a home of its own. The process
// counted is forked by a small shell, not by this benchmark: forking Node,
// with its large address space, takes a few tenths of a second on this
// machine before the program even runs, which no desktop launcher costs.
function startDirectly(exe, args, extraEnv = {}) {
  const dirs = makeHome();
  const shell = spawn("sh", ["-c", '"$0" "$@"; true', exe, ...args], {
    env: programEnv(dirs, extraEnv),
    cwd: dirs.HOME,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let text = "";
  shell.stderr.on("data", (d) => (text += d));
  const gone = new Promise((ok) => shell.on("exit", ok));
  const signal = (name) => {
    for (const pid of descendants(shell.pid).slice(0, 1)) {
      try {
        process.kill(pid, name);
      } catch {
        // ended meanwhile
      }
    }
  };
  return {
    root: shell.pid,
    log: () => text,
    end: async () => {
      signal("SIGTERM");
      const timer = setTimeout(() => signal("SIGKILL"), 5000);
      await gone;
      clearTimeout(timer);
      rmSync(dirs.HOME, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    },
  };
}

// The bare window with `options` (see bench/webkit-floor.c). `driven` runs it
// under WebKitWebDriver with automation allowed, the way the benchmarks run
// the program; otherwise it is started directly, as a user starts a program.
export async function floorLaunch(options = [], { driven = false, ms = 30000 } = {}) {
  let log = "";
  let root;
  let end;
  if (driven) {
    const app = await launch({ binary: floorExe, args: options, shim: false });
    root = app.driverProcess.pid;
    log = () => app.log();
    end = () => app.dispose();
  } else {
    const started = startDirectly(floorExe, options);
    root = started.root;
    log = started.log;
    end = started.end;
  }
  try {
    await until(() => /^floor \S+ page first frame$/m.test(log()), ms, "the bare window's first frame");
    const processes = descendants(root).map(processStart).filter(Boolean);
    // The kernel keeps 15 characters of a process's name.
    const start = firstNamed(processes, basename(floorExe).slice(0, 15));
    const marks = marksIn(log(), "floor");
    return since(start, {
      ...hostMarks(marks),
      web: firstNamed(processes, "WebKitWebProces"),
      committed: marks.get("load committed"),
      navigation: marks.get("page navigation start"),
      frame: marks.get("page first frame"),
    });
  } finally {
    await end();
  }
}

const homeShown = `return !!document.querySelector(".home-pane .drop-zone")`;
const pageTimes = `const n = performance.getEntriesByType("navigation")[0];
const home = performance.getEntriesByName("vno-home-shown")[0];
return { origin: performance.timeOrigin, scripts: n ? n.domContentLoadedEventStart : NaN, load: n ? n.loadEventEnd : NaN,
         home: home ? home.startTime : NaN };`;

// The program to its home screen under WebKitWebDriver: `home` when the
// driver first sees it, `frame` the page's own mark of its first frame,
// `scripts` and `load` the page's DOMContentLoaded and load. With `driven:
// false` the program is started directly and only its own trace of the load
// tells (VNO_TRACE_STARTUP): no driver, so no page figures.
export async function programLaunch({ binary, driven = true, ms = 30000 } = {}) {
  if (!driven) {
    const started = startDirectly(binary, [], { VNO_TRACE_STARTUP: "1" });
    try {
      await until(() => /^vno-trace \S+ page load finished$/m.test(started.log()), ms, "the program's page load");
      const processes = descendants(started.root).map(processStart).filter(Boolean);
      const marks = marksIn(started.log(), "vno-trace");
      return since(firstNamed(processes, "vornelo-pdf"), {
        ...hostMarks(marks),
        web: firstNamed(processes, "WebKitWebProces"),
        committed: marks.get("page load committed"),
      });
    } finally {
      await started.end();
    }
  }
  const t0 = Date.now();
  const app = await launch({ ...(binary ? { binary } : {}), env: { VNO_TRACE_STARTUP: "1" } });
  try {
    await until(() => app.driver.executeScript(homeShown), ms, "the home screen");
    const seen = Date.now();
    await until(() => app.driver.executeScript(`return performance.getEntriesByName("vno-home-shown").length > 0`), 10000, "the home screen's mark").catch(() => {});
    const page = await app.driver.executeScript(pageTimes);
    const processes = descendants(app.driverProcess.pid).map(processStart).filter(Boolean);
    const start = firstNamed(processes, "vornelo-pdf");
    const marks = marksIn(app.log(), "vno-trace");
    return {
      ...since(start, {
        ...hostMarks(marks),
        web: firstNamed(processes, "WebKitWebProces"),
        committed: marks.get("page load committed"),
        navigation: page.origin,
        frame: page.origin + page.home,
        home: seen,
      }),
      fromDriver: (seen - t0) / 1000,
      inPage: { scripts: page.scripts / 1000, load: page.load / 1000, home: page.home / 1000 },
    };
  } finally {
    await app.dispose();
  }
}
