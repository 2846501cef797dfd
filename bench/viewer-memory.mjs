// Where the viewer's memory goes. The 1,000-page file is paged through as in
// bench/viewer.mjs (page 900, End, then pages 1 to 100), and each of the
// program's processes is broken down by mapping from /proc/<pid>/smaps.
//
// Two figures per process: the proportional set size, which splits shared
// library pages among every process on the machine that maps them (so other
// WebKit programs running at the same time lower it), and the private size,
// which is the program's alone and the fair one to compare builds by.
//
// VNO_EXE_B (another build) or VNO_ENV_B ("NAME=value ...", added to the
// environment) runs a second set-up in alternate rounds, so both see the
// same load; VNO_ENV_A does the same for the first.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { launch } from "../e2e/lib/app.js";
import { benchDocs } from "./lib/docs.mjs";
import { loadAverage, median } from "./lib/figures.mjs";
import { firstPageDrawn, programProcesses, scrollAndWait } from "./lib/viewerSteps.mjs";

const rounds = Number(process.env.VNO_BENCH_ROUNDS || 5);
const top = Number(process.env.VNO_MEMORY_TOP || 12);

const envOf = (text) =>
  Object.fromEntries(
    (text || "")
      .split(/\s+/)
      .filter((kv) => kv.includes("="))
      .map((kv) => [kv.slice(0, kv.indexOf("=")), kv.slice(kv.indexOf("=") + 1)]),
  );
const setups = [{ label: "A", exe: process.env.VNO_EXE, env: envOf(process.env.VNO_ENV_A) }];
if (process.env.VNO_EXE_B || process.env.VNO_ENV_B)
  setups.push({ label: "B", exe: process.env.VNO_EXE_B || process.env.VNO_EXE, env: envOf(process.env.VNO_ENV_B) });

const dir = mkdtempSync(join(tmpdir(), "vno-bench-memory-"));
const doc = benchDocs[2];
const file = join(dir, doc.file);
writeFileSync(file, doc.make());

// A mapping's name without its folder or library version, so the same
// library adds up across runs; all anonymous mappings are one row.
function mappingName(header) {
  const name = header.trim().split(/\s+/).slice(5).join(" ");
  if (!name) return "[anonymous]";
  return name.replace(/ \(deleted\)$/, "").replace(/^.*\//, "").replace(/\.so[.\d]*$/, ".so");
}

// Per mapping name: proportional and private kilobytes.
function breakdown(pid) {
  const rows = new Map();
  let row = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) {
      const name = mappingName(line);
      row = rows.get(name) ?? { pss: 0, private: 0 };
      rows.set(name, row);
    } else if (row) {
      const kb = Number(line.split(/\s+/)[1]);
      if (line.startsWith("Pss:")) row.pss += kb;
      else if (/^Private_(Clean|Dirty):/.test(line)) row.private += kb;
    }
  }
  return rows;
}

// The web and network processes' names are cut short by the kernel.
const processKey = (name) => name.replace(/^WebKit(Web|Network)Proces.*$/, "WebKit$1Process");

function snapshot(app) {
  const perProcess = new Map();
  const perMapping = new Map();
  for (const { pid, name } of programProcesses(app)) {
    let rows;
    try {
      rows = breakdown(pid);
    } catch {
      continue;
    }
    const key = processKey(name);
    const sum = perProcess.get(key) ?? { pss: 0, private: 0 };
    for (const [mapping, r] of rows) {
      sum.pss += r.pss;
      sum.private += r.private;
      const m = `${key}: ${mapping}`;
      perMapping.set(m, (perMapping.get(m) ?? 0) + r.pss);
    }
    perProcess.set(key, sum);
  }
  return { perProcess, perMapping };
}

// WebKit gives memory back on its own clock (the memory-pressure poll, the
// allocator's scavenger): a last snapshot this long after the paging shows
// what stays, beside the peak the paging reached.
const settleMs = Number(process.env.VNO_MEMORY_SETTLE_MS || 6000);

const results = new Map(setups.map((s) => [s.label, { opened: [], snapshots: [], settled: [] }]));
const loadAtStart = loadAverage();

for (let round = 0; round < rounds; round++) {
  for (const setup of setups) {
    const app = await launch({ args: [file], binary: setup.exe, env: setup.env });
    try {
      await app.driver.wait(() => app.driver.executeScript(firstPageDrawn), 60000);
      await sleep(500);
      const r = results.get(setup.label);
      r.opened.push(snapshot(app));
      await app.driver.executeAsyncScript(scrollAndWait, 899);
      await app.driver.executeAsyncScript(scrollAndWait, doc.pages - 1);
      for (let i = 0; i < 100; i++) await app.driver.executeAsyncScript(scrollAndWait, i);
      r.snapshots.push(snapshot(app));
      await sleep(settleMs);
      r.settled.push(snapshot(app));
    } finally {
      await app.dispose();
    }
  }
}

const mb = (kb) => (kb / 1024).toFixed(0);
const totalOf = (snap, field) => [...snap.perProcess.values()].reduce((a, p) => a + p[field], 0);

console.log(`viewer memory after paging 100 pages of the ${doc.name} file, ${rounds} rounds, medians (MB)`);
console.log(`  load average at the start ${loadAtStart}, at the end ${loadAverage()}`);
for (const setup of setups) {
  const r = results.get(setup.label);
  const env = Object.keys(setup.env).length ? ` ${JSON.stringify(setup.env)}` : "";
  console.log(`\n${setup.label}: ${setup.exe ?? "build/host/vornelo-pdf"}${env}`);
  const each = (snaps, field) => snaps.map((s) => mb(totalOf(s, field))).join(", ");
  console.log(`  all processes: proportional ${mb(median(r.snapshots.map((s) => totalOf(s, "pss"))))} (rounds ${each(r.snapshots, "pss")}), private ${mb(median(r.snapshots.map((s) => totalOf(s, "private"))))} (rounds ${each(r.snapshots, "private")})`);
  console.log(`  private with the first page drawn, before paging: ${mb(median(r.opened.map((s) => totalOf(s, "private"))))}`);
  console.log(`  ${settleMs / 1000} s after paging: proportional ${mb(median(r.settled.map((s) => totalOf(s, "pss"))))}, private ${mb(median(r.settled.map((s) => totalOf(s, "private"))))} (rounds ${each(r.settled, "private")})`);
  const keys = [...new Set(r.snapshots.flatMap((s) => [...s.perProcess.keys()]))];
  for (const key of keys) {
    const field = (f) => mb(median(r.snapshots.map((s) => s.perProcess.get(key)?.[f] ?? 0)));
    const before = mb(median(r.opened.map((s) => s.perProcess.get(key)?.private ?? 0)));
    console.log(`  ${key.padEnd(20)} proportional ${field("pss").padStart(5)}   private ${field("private").padStart(5)}   (private before paging ${before})`);
  }
  const mappings = new Set(r.snapshots.flatMap((s) => [...s.perMapping.keys()]));
  const rows = [...mappings]
    .map((m) => [m, median(r.snapshots.map((s) => s.perMapping.get(m) ?? 0))])
    .sort((a, b) => b[1] - a[1])
    .slice(0, top);
  console.log(`  the largest mappings, proportional:`);
  for (const [m, kb] of rows) console.log(`    ${m.padEnd(56)} ${(kb / 1024).toFixed(1).padStart(7)}`);
}
rmSync(dir, { recursive: true, force: true });
