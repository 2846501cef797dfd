// Typing lag in the command palette and the password field, in the real
// window under Xvfb: keys go in through the X server at a person's pace, and
// each is timed from its press to the frame that shows the new character.
//
// "Shown" is the second animation frame after the field's input event: the
// engine starts a frame only once the one before it has been drawn, so that
// callback runs after the character has reached the screen. Both clocks are
// the machine's wall clock.
//
// The peer is the same webview engine's reference browser (MiniBrowser) with
// a bare text field on a blank page, timed the same way: the floor that the
// X server, GTK and the engine set before any of our own work.
//
// TYPING_RATE sets the characters a second (10); TYPING_CSS adds a style
// sheet before typing, to try what a rule costs (say, a backdrop filter).
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

import { Builder } from "../e2e/node_modules/selenium-webdriver/index.js";
import { exe, launch, programEnv, windowsNamed, xdotool } from "../e2e/lib/app.js";
import { makePdf } from "../e2e/lib/pdf.js";

const here = dirname(fileURLToPath(import.meta.url));
const rate = Number(process.env.TYPING_RATE || 10); // characters a second
const pages = 352;
const locked = join(here, "..", "frontend", "tests", "fixtures", "user-password.pdf");
const minibrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// Pages with text and shapes, so the document behind the dialog is a real one to draw.
function longDocument(path) {
  const specs = Array.from({ length: pages }, (_, i) => {
    let ops = `0.2 0.3 0.8 rg 40 700 515 60 re f BT /F1 28 Tf 1 1 1 rg 60 720 Td (Chapter ${i + 1}) Tj ET 0 0 0 rg`;
    for (let l = 0; l < 40; l++) ops += ` BT /F1 11 Tf 50 ${660 - l * 15} Td (Line ${l + 1} of page ${i + 1}: the quick brown fox jumps over the lazy dog.) Tj ET`;
    return { w: 595, h: 842, ops, resources: "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>" };
  });
  writeFileSync(path, makePdf(specs));
}

// Installs the timer in the page: one record per key press, in order.
const recorder = `
  const [selector] = arguments;
  const clock = () => performance.timeOrigin + performance.now();
  const recs = (window.__typing = []);
  window.addEventListener("keydown", () => recs.push({ down: clock() }), true);
  window.addEventListener("input", (e) => {
    if (!e.target.matches(selector)) return;
    const r = recs.findLast((x) => x.input === undefined);
    if (!r) return;
    r.input = clock();
    requestAnimationFrame(() => requestAnimationFrame(() => (r.shown = clock())));
  }, true);`;

// Types `keys` into the focused field of window `win` and pairs each press with its record.
async function typeAndTime(driver, win, keys) {
  xdotool("windowfocus", "--sync", win);
  await sleep(300);
  const r = spawnSync("python3", [join(here, "lib", "xkeys.py"), String(1000 / rate), "40", ...keys], {
    encoding: "utf8",
  });
  if (r.status !== 0) throw new Error(`xkeys: ${r.stderr}`);
  const sent = r.stdout.trim().split("\n").map((l) => JSON.parse(l).sent);
  // A slow window may still be drawing the last keys: wait for them, up to 20 s.
  let recs = [];
  const end = Date.now() + 20000;
  do {
    await sleep(250);
    recs = await driver.executeScript("return window.__typing");
  } while (Date.now() < end && (recs.length < sent.length || recs.some((x) => x.shown === undefined)));
  return sent.map((s, i) => {
    const rec = recs[i];
    if (!rec || rec.shown === undefined) return { lost: true };
    return { total: rec.shown - s, toKey: rec.down - s, toShown: rec.shown - rec.down };
  });
}

function summary(label, results) {
  const ok = results.filter((x) => !x.lost);
  const pick = (f) => ok.map(f).sort((a, b) => a - b);
  const q = (xs, p) => (xs.length ? xs[Math.min(xs.length - 1, Math.floor(p * xs.length))] : NaN);
  const t = pick((x) => x.total);
  const k = pick((x) => x.toKey);
  const mean = t.reduce((a, b) => a + b, 0) / (t.length || 1);
  const f = (v) => v.toFixed(1).padStart(7);
  console.log(
    `${label.padEnd(44)} keys ${String(results.length).padStart(3)}  lost ${String(results.length - ok.length).padStart(2)}` +
      `  median ${f(q(t, 0.5))}  p90 ${f(q(t, 0.9))}  max ${f(t[t.length - 1] ?? NaN)}  mean ${f(mean)} ms` +
      `  (press to key event: median ${f(q(k, 0.5))})`,
  );
}

// A query that keeps matching, cleared again, three times over.
const query = "go to tools".split("").map((c) => (c === " " ? "space" : c));
const keys = [...Array(3)].flatMap(() => [...query, ...query.map(() => "BackSpace")]);

async function programRun(file) {
  const app = await launch({ args: [file] });
  try {
    const d = app.driver;
    const win = windowsNamed("Vornelo PDF")[0];
    xdotool("windowsize", "--sync", win, "1400", "900");
    xdotool("windowmove", "--sync", win, "0", "0");
    await d.wait(
      () => d.executeScript(`const c = document.querySelector(".viewer .page-main canvas"); return !!c && c.width > 0;`),
      60000,
      "the first page never drew",
    );
    await sleep(2000);
    if (process.env.TYPING_CSS)
      await d.executeScript(`const s = document.createElement("style"); s.textContent = arguments[0]; document.head.append(s);`, process.env.TYPING_CSS);

    xdotool("windowfocus", "--sync", win);
    xdotool("key", "ctrl+k");
    await d.wait(() => d.executeScript(`return !!document.querySelector(".palette-input")`), 10000, "no palette");
    await d.executeScript(recorder, ".palette-input");
    summary(`palette over a ${pages}-page document`, await typeAndTime(d, win, keys));
    xdotool("key", "Escape");
    await sleep(500);

    // The password prompt, over the same document: a later launch hands a protected file over.
    const later = spawnSync(exe, [locked], { env: programEnv(app.dirs), timeout: 30000 });
    if (later.status !== 0) throw new Error("the protected file was not handed over");
    await d.wait(
      () => d.executeScript(`return !!document.querySelector(".modal-body input[type=password]")`),
      20000,
      "no password prompt",
    );
    await d.executeScript(recorder, "input[type=password]");
    summary("password field over the same document", await typeAndTime(d, win, keys));
  } finally {
    await app.dispose();
  }
}

async function peerRun() {
  if (!existsSync(minibrowser)) {
    console.log("peer: MiniBrowser is not installed, skipped");
    return;
  }
  const driver = await new Builder()
    .usingServer(await startDriver())
    .withCapabilities({ browserName: "MiniBrowser", "webkitgtk:browserOptions": { binary: minibrowser, args: ["--automation"] } })
    .build();
  try {
    await driver.get("data:text/html,<title>peer</title><input id=f autofocus style='font-size:16px;width:400px'>");
    await driver.executeScript(`document.getElementById("f").focus()`);
    const win = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "peer"], { encoding: "utf8" })
      .stdout.split("\n")
      .filter(Boolean)
      .pop();
    await driver.executeScript(recorder, "#f");
    summary("peer: bare field in MiniBrowser", await typeAndTime(driver, win, keys));
  } finally {
    await driver.quit().catch(() => {});
    stopDriver();
  }
}

let driverChild = null;
async function startDriver() {
  const port = 4444 + Math.floor(Math.random() * 1000);
  driverChild = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: "ignore" });
  await sleep(1000);
  return `http://127.0.0.1:${port}`;
}
function stopDriver() {
  driverChild?.kill();
}

const dir = mkdtempSync(join(tmpdir(), "vno-bench-typing-"));
try {
  const file = join(dir, "long.pdf");
  longDocument(file);
  console.log(`typing at ${rate} characters a second, window 1400 x 900, ${keys.length} key presses per field`);
  // Both decide the figures: a loaded machine stretches every frame, and
  // without a render node the webview draws on the processor.
  const gpu = existsSync("/dev/dri") && readdirSync("/dev/dri").some((n) => n.startsWith("renderD"));
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}, GPU render node: ${gpu ? "yes" : "none"}`);
  await programRun(file);
  await peerRun();
} finally {
  rmSync(dir, { recursive: true, force: true });
}
