// Long documents in the real window beside evince in the same run, under the
// same X screen: the first page of 1, 1,000, 10,000 and 100,000 plain pages
// (ours from the program's own process start to the first page's pixels in
// the page; evince from its spawn to the screen's visual completeness, read
// from screen grabs), the longest main-thread stall in the 20 s after our
// first page, End to the last page, and a save after one rotation of a
// 5,000-page paper beside `qpdf --rotate=+90:1` on the same file.
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { Key } from "../e2e/node_modules/selenium-webdriver/index.js";

import { chord, launch } from "../e2e/lib/app.js";
import { descendants, processStart } from "../e2e/lib/processes.js";
import { plainPagesPdf } from "../e2e/lib/pdf.js";
import { paperPages } from "./lib/docs.mjs";
import { loadAverage, median } from "./lib/figures.mjs";
import { firstPageDrawn } from "./lib/viewerSteps.mjs";

const rounds = Number(process.env.VNO_BENCH_ROUNDS || 1);
const counts = (process.env.VNO_LONG_COUNTS || "1,1000,10000,100000").split(",").map(Number);
const stallWindowMs = 20000;
const dir = mkdtempSync(join(tmpdir(), "vno-bench-viewer-long-"));
const files = new Map(counts.map((n) => [n, join(dir, `plain-${n}.pdf`)]));
for (const [n, file] of files) writeFileSync(file, plainPagesPdf(n));

const hasEvince = spawnSync("evince", ["--version"], { stdio: "ignore" }).error === undefined;
const hasXwd = spawnSync("xwd", ["-version"], { stdio: "ignore" }).error === undefined;

// ---- the peer: evince, timed by what the screen shows -----------------------------------

// The root window's pixels (an XWD dump without its header), or null.
function grab() {
  const r = spawnSync("xwd", ["-root", "-silent"], { maxBuffer: 64 * 1024 * 1024 });
  if (r.status !== 0 || !r.stdout || r.stdout.length < 100) return null;
  const header = r.stdout.readUInt32BE(0);
  const colours = r.stdout.readUInt32BE(76);
  return r.stdout.subarray(header + colours * 12);
}

// The share of the pixels that change from the first frame to the last which
// already show their last value in `frame`.
function completeness(first, frame, last) {
  let changing = 0;
  let done = 0;
  for (let i = 0; i + 3 < last.length; i += 4) {
    const a = first.readUInt32LE(i);
    const z = last.readUInt32LE(i);
    if (a === z) continue;
    changing++;
    if (frame.readUInt32LE(i) === z) done++;
  }
  return changing === 0 ? 1 : done / changing;
}

// Seconds from evince's spawn until the screen is 98 % of the way to what it
// shows once it has held still for `still` ms, and that settled time.
async function evinceFirstPage(file, still = 4000, limit = 120000) {
  const before = grab();
  const t0 = Date.now();
  const child = spawn("evince", [file], { stdio: "ignore" });
  const frames = [];
  let lastHash = "";
  let lastChange = Date.now();
  try {
    while (Date.now() - t0 < limit) {
      const frame = grab();
      const t = (Date.now() - t0) / 1000;
      if (frame) {
        const hash = createHash("sha1").update(frame).digest("hex");
        if (hash !== lastHash) {
          frames.push({ t, frame });
          lastHash = hash;
          lastChange = Date.now();
        } else if (frames.length > 1 && Date.now() - lastChange >= still) break;
      }
      await sleep(20);
    }
  } finally {
    child.kill();
    await new Promise((r) => child.once("exit", r).once("error", r));
  }
  if (!before || frames.length === 0) return NaN;
  const last = frames[frames.length - 1].frame;
  const hit = frames.find((f) => completeness(before, f.frame, last) >= 0.98);
  return hit ? hit.t : NaN;
}

// ---- the program ------------------------------------------------------------------------

function programStart(app) {
  const program = descendants(app.driverProcess.pid).map(processStart).find((p) => p?.name === "vornelo-pdf");
  return program ? program.ms : NaN;
}

async function waitFor(app, script, what, ms = 180000, ...args) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await app.driver.executeScript(script, ...args)) return;
    await sleep(10);
  }
  throw new Error(`${what} never happened`);
}

// In the page: a timer every 10 ms notes each gap over 50 ms between its
// turns, which is the main thread held by something else.
const stallMonitor = `
if (!window.__vnoStalls) {
  const s = (window.__vnoStalls = { gaps: [], last: performance.now() });
  const tick = () => {
    const now = performance.now();
    if (now - s.last > 50) s.gaps.push([s.last, now]);
    s.last = now;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
}
return performance.now();`;

const longestStall = `const [from, to] = arguments;
const s = window.__vnoStalls;
if (!s) return null;
let most = 0;
for (const [a, b] of s.gaps) if (b > from && a < to) most = Math.max(most, Math.min(b, to) - Math.max(a, from));
// A gap still open at the end counts up to now.
return Math.max(most, Math.min(performance.now(), to) - Math.max(s.last, from)) / 1000;`;

const lastPageDrawn = `const c = document.querySelector(\`.viewer .page-main[data-index="\${arguments[0]}"] canvas\`); return !!c && c.width > 0`;

async function ours(count, file, withEnd) {
  const t0 = Date.now();
  const app = await launch({ args: [file] });
  try {
    await app.driver.executeScript(stallMonitor);
    await waitFor(app, firstPageDrawn, `the first page of ${count} pages`);
    const first = (Date.now() - t0) / 1000 - (programStart(app) - t0) / 1000;
    const out = { first };
    if (!withEnd) return out;
    const from = await app.driver.executeScript("return performance.now()");
    await sleep(stallWindowMs);
    out.stall = await app.driver.executeScript(longestStall, from, from + stallWindowMs);
    await app.driver.executeScript("document.activeElement?.blur()");
    const e0 = Date.now();
    await chord(app.driver, Key.END);
    await waitFor(app, lastPageDrawn, "the last page after End", 60000, count - 1);
    out.end = (Date.now() - e0) / 1000;
    return out;
  } finally {
    await app.dispose();
  }
}

// A save after one rotation of page 1, from Ctrl+S to the saved message with the file rewritten.
async function rotateAndSave(file) {
  const app = await launch({ args: [file] });
  const d = app.driver;
  try {
    await waitFor(app, firstPageDrawn, "the first page of the 5,000-page paper");
    const rotate = `.editor-toolbar button[data-tooltip="Rotate right"]`;
    await waitFor(app, `return !!document.querySelector(arguments[0])`, "the Rotate right button", 30000, rotate);
    await (await d.findElement({ css: rotate })).click();
    const turned = `const b = document.querySelector('.viewer .page-main[data-index="0"]')?.getBoundingClientRect(); return !!b && b.width > b.height`;
    await waitFor(app, turned, "page 1 turned", 30000);
    const before = statSync(file).mtimeMs;
    await d.executeScript("document.activeElement?.blur()");
    const t0 = Date.now();
    await chord(d, "s", Key.CONTROL);
    await waitFor(app, `return (document.querySelector(".toast")?.textContent ?? "").startsWith("Saved ")`, "the saved message", 300000);
    while (statSync(file).mtimeMs === before) await sleep(20);
    const secs = (Date.now() - t0) / 1000;
    const info = spawnSync("pdfinfo", ["-f", "1", "-l", "1", file], { encoding: "utf8" }).stdout;
    if (!/Page\s+1 rot:\s+90/.test(info)) throw new Error("the saved file's page 1 is not turned");
    return secs;
  } finally {
    await app.dispose();
  }
}

const loadAtStart = loadAverage();
const results = Object.fromEntries(counts.map((n) => [n, { first: [], evince: [], stall: [], end: [] }]));
const save = { ours: [], qpdf: [] };
const paper = join(dir, "paper-5000.pdf");
for (let round = 0; round < rounds; round++) {
  for (const n of counts) {
    const r = await ours(n, files.get(n), n === Math.max(...counts));
    results[n].first.push(r.first);
    if (r.stall !== undefined) results[n].stall.push(r.stall);
    if (r.end !== undefined) results[n].end.push(r.end);
    if (hasEvince && hasXwd) results[n].evince.push(await evinceFirstPage(files.get(n)));
  }
  writeFileSync(paper, paperPages(5000));
  save.ours.push(await rotateAndSave(paper));
  writeFileSync(paper, paperPages(5000));
  const t0 = Date.now();
  spawnSync("qpdf", ["--rotate=+90:1", paper, join(dir, "qpdf-rotated.pdf")]);
  save.qpdf.push((Date.now() - t0) / 1000);
}

const fmt = (v) => (Number.isFinite(v) ? v.toFixed(3) : "-").padStart(8);
console.log(`long documents, ${rounds} round${rounds === 1 ? "" : "s"}, medians${hasEvince && hasXwd ? "" : " (evince or xwd missing: run scripts/deps --bench for the peer column)"}`);
console.log(`  load average at the start ${loadAtStart}, at the end ${loadAverage()}`);
const one = median(results[counts[0]]?.first ?? []);
for (const n of counts) {
  const r = results[n];
  console.log(`first page, ${String(n).padStart(6)} plain pages  ours ${fmt(median(r.first))} s   evince ${fmt(median(r.evince))} s   (ours ${(median(r.first) / median(r.evince)).toFixed(1)}x)`);
}
const top = results[Math.max(...counts)];
console.log(`  target: ${Math.max(...counts)} pages within 2x the ${counts[0]}-page time plus 1 s: ${fmt(2 * one + 1)} s  ${median(top.first) <= 2 * one + 1 ? "ok" : "over"}`);
console.log(`longest main-thread stall, 20 s after the first page  ${fmt(median(top.stall))} s   target 1 s  ${median(top.stall) <= 1 ? "ok" : "over"}`);
console.log(`End to the last page                                ${fmt(median(top.end))} s   target 2 s  ${median(top.end) <= 2 ? "ok" : "over"}`);
const ratio = median(save.ours) / median(save.qpdf);
console.log(`save after one rotation, 5,000 pages  ours ${fmt(median(save.ours))} s   qpdf --rotate ${fmt(median(save.qpdf))} s   (ours ${ratio.toFixed(1)}x, target 3x ${ratio <= 3 ? "ok" : "over"})`);

rmSync(dir, { recursive: true, force: true });
