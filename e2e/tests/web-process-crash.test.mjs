// The page's web process killed under the program: the window comes back,
// says what happened and offers the work autosaved before the crash. The
// driver's session ends with the page, so the window is read as a person
// reads it: from the screen's pixels (grab-screen.py), through tesseract.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { Origin } from "selenium-webdriver";

import { launch, makeHome, windowGeometry, windowsNamed } from "../lib/app.js";
import { makePdf } from "../lib/pdf.js";
import { descendants, processStart } from "../lib/processes.js";

const grabber = join(dirname(fileURLToPath(import.meta.url)), "..", "lib", "grab-screen.py");

// The words tesseract reads in the window now, in lower case, on one line.
function windowText(win, dir) {
  const g = windowGeometry(win);
  const png = join(dir, "window.png");
  const grab = spawnSync("/usr/bin/python3", [grabber, ...[g.x, g.y, g.width, g.height].map(String), png], { maxBuffer: 64 << 20 });
  assert.equal(grab.status, 0, String(grab.stderr));
  const ocr = spawnSync("tesseract", [png, "-"], { encoding: "utf8" });
  assert.equal(ocr.status, 0, ocr.stderr);
  return ocr.stdout.toLowerCase().replace(/\s+/g, " ");
}

// The web processes under the program's own process.
const webProcesses = (program) => descendants(program).filter((pid) => processStart(pid)?.name.startsWith("WebKitWebProces"));

describe("a crashed web process", () => {
  let dirs;
  let dir;
  let app;
  let program;
  before(() => {
    dirs = makeHome();
    dir = mkdtempSync(join(tmpdir(), "vno-crash-"));
  });
  after(async () => {
    // The session died with the page, so ending it doesn't close the window: the program is ended here.
    try {
      if (program) process.kill(program, "SIGTERM");
    } catch {
      // already gone
    }
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
    rmSync(dirs.HOME, { recursive: true, force: true });
  });

  test("comes back with a notice and offers the autosaved work", async () => {
    const file = join(dir, "two-pages.pdf");
    const solid = (w, h) => `0 0 1 rg 0 0 ${w} ${h} re f`;
    writeFileSync(file, makePdf([{ w: 400, h: 300, ops: solid(400, 300) }, { w: 200, h: 300, ops: solid(200, 300) }]));
    app = await launch({ args: [file], dirs });
    program = descendants(app.driverProcess.pid).find((pid) => processStart(pid)?.name === "vornelo-pdf");
    assert.ok(program, "no program process");
    const d = app.driver;
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 2`), 20000);
    await d.executeScript(`localStorage.setItem("vno-pdf-autosave", JSON.stringify({ on: true, every: 15 }))`);
    // An edit: the first thumbnail dragged below the last.
    await d.wait(
      () => d.executeScript(`const c = [...document.querySelectorAll(".thumb canvas")]; return c.length > 1 && c.every((x) => x.width > 0)`),
      20000,
      "thumbnails never drew",
    );
    const [[x, y], [, , bottom]] = await d.executeScript(
      `return [...document.querySelectorAll(".thumb")].map((t) => { const r = t.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, r.bottom]; })`,
    );
    await d
      .actions({ async: true })
      .move({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT })
      .press()
      .move({ x: Math.round(x), y: Math.round(y + 20), origin: Origin.VIEWPORT, duration: 100 })
      .move({ x: Math.round(x), y: Math.round(bottom + 4), origin: Origin.VIEWPORT, duration: 200 })
      .release()
      .perform();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), 10000, "the page did not move");
    await d.wait(
      async () => {
        const r = await app.invoke("recovery_list");
        return r.ok && r.value.length === 1;
      },
      40000,
      "no snapshot was written",
    );

    // The window is found while its page still runs; the program keeps it through the crash.
    let win;
    for (const until = Date.now() + 10000; !win && Date.now() < until; await sleep(250)) win = windowsNamed("Vornelo PDF")[0];
    assert.ok(win, "no window");

    const killed = webProcesses(program);
    assert.ok(killed.length > 0, "no web process under the program");
    for (const pid of killed) process.kill(pid, "SIGKILL");

    // The notice comes and goes; the restore offer stays.
    // Words of each that tesseract reads whole wherever the lines wrap.
    const want = {
      notice: ["stopped unexpectedly", "recovery snapshots"],
      offer: ["restore unsaved work?", "their last autosave can be opened again"],
      row: ["pages - autosaved"],
    };
    const seen = new Set();
    for (const until = Date.now() + 40000; Date.now() < until && seen.size < 3; ) {
      const text = windowText(win, dir);
      for (const [k, words] of Object.entries(want)) if (words.every((w) => text.includes(w))) seen.add(k);
      await sleep(500);
    }
    assert.deepEqual([...seen].sort(), ["notice", "offer", "row"], `read: ${windowText(win, dir)}`);
    // The program itself lived on and a new web process draws the page.
    const now = webProcesses(program);
    assert.ok(now.length > 0 && now.every((pid) => !killed.includes(pid)), `web processes ${now} after killing ${killed}`);
  });
});
