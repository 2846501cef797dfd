// The page's web process killed under the program: the window comes back,
// says what happened and offers the work autosaved before the crash. The
// driver's session ends with the page, so the window is read as a person
// reads it: from the screen's pixels (grab-screen.py), through tesseract.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

import { makeHome, windowGeometry, windowsNamed } from "../lib/app.js";
import { launchWithAutosavedMove } from "../lib/autosave.js";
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
    app = await launchWithAutosavedMove(file, dirs);
    program = descendants(app.driverProcess.pid).find((pid) => processStart(pid)?.name === "vornelo-pdf");
    assert.ok(program, "no program process");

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
