// Files dropped on the window reach the page as the shell's drag-and-drop
// events with their paths; the webview itself never navigates to them.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

import { launch, windowsNamed, xdotool } from "../lib/app.js";

const source = join(dirname(fileURLToPath(import.meta.url)), "..", "lib", "drag-source.py");
const python = "/usr/bin/python3";
const hasGi = existsSync(python) && spawnSync(python, ["-c", "import gi"]).status === 0;

let app;
before(async () => {
  app = await launch();
});
after(async () => app && (await app.dispose()));

test("a file dropped on the window reaches the page with its path", { skip: !hasGi && "needs python3-gi" }, async () => {
  const file = join(app.dirs.HOME, "dropped file ü.pdf");
  writeFileSync(file, "%PDF-1.4\n");
  await app.driver.executeScript(`
    window.__drops = [];
    const names = ["vno://drag-enter", "vno://drag-over", "vno://drag-leave", "vno://drag-drop"];
    return Promise.all(names.map((n) => window.__VNO__.listen(n, (e) => window.__drops.push([e.event, e.payload])))).then(() => 1);`);
  const helper = spawn(python, [source, "E2E drag source", file], { env: process.env, stdio: "ignore" });
  try {
    let id = null;
    for (let i = 0; i < 100 && !id; i++) {
      await sleep(100);
      id = windowsNamed("E2E drag source")[0] || null;
    }
    assert.ok(id, "the drag source is on screen");
    const g = Object.fromEntries(xdotool("getwindowgeometry", "--shell", id).stdout.trim().split("\n").map((l) => l.split("=")));
    const from = { x: Number(g.X) + 40, y: Number(g.Y) + 30 };
    xdotool("mousemove", "--sync", String(from.x), String(from.y));
    await sleep(200);
    xdotool("mousedown", "1");
    await sleep(200);
    for (let i = 1; i <= 12; i++) {
      xdotool("mousemove", "--sync", String(from.x + i * 55), String(from.y + i * 35));
      await sleep(80);
    }
    await sleep(300);
    xdotool("mouseup", "1");

    let drops = [];
    await app.driver.wait(async () => (drops = await app.driver.executeScript("return window.__drops")).some(([e]) => e === "vno://drag-drop"), 10000);
    const kinds = drops.map(([e]) => e);
    assert.equal(kinds[0], "vno://drag-enter");
    assert.deepEqual(drops[0][1].paths, [file]);
    const drop = drops.find(([e]) => e === "vno://drag-drop")[1];
    assert.deepEqual(drop.paths, [file]);
    assert.ok(!kinds.includes("vno://drag-leave"), "a drop is no leave");
    assert.equal(await app.driver.getCurrentUrl(), "vno://localhost/", "the page stayed");
  } finally {
    helper.kill();
  }
});
