// The frameless window's own frame: its resize edges, the page's drag
// region and the title bar's buttons, driven with the real pointer.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { isDeepStrictEqual } from "node:util";

import { launch, pointerDrag, windowGeometry as geometry, windowsNamed, xdotool } from "../lib/app.js";

describe("the window frame", () => {
  let app;
  let id;

  before(async () => {
    app = await launch();
    id = windowsNamed("Vornelo PDF")[0];
  });
  after(async () => app && (await app.dispose()));

  test("the right and bottom edges resize the window", async () => {
    assert.ok(id, "the main window is on screen");
    const g = geometry(id);
    await pointerDrag({ x: g.x + g.width - 2, y: g.y + g.height - 2 }, { x: g.x + g.width + 98, y: g.y + g.height + 48 });
    // The manager's last resize can land after the release on a busy machine.
    const wanted = { ok: true, value: { width: 1300, height: 850 } };
    const size = () => app.invoke("plugin:window|inner_size", { label: "main" });
    await app.driver.wait(async () => isDeepStrictEqual(await size(), wanted), 10000).catch(() => {});
    assert.deepEqual(await size(), wanted);
  });

  test("pressing the page's drag region moves the window", async () => {
    await app.driver.executeScript(`
      const strip = document.createElement("div");
      strip.setAttribute("data-vno-drag-region", "");
      strip.style.cssText = "position:fixed;left:300px;top:40px;width:300px;height:40px;z-index:2147483647;background:#888";
      document.body.appendChild(strip);`);
    const before = geometry(id);
    // The press goes through the page and back to the host before the move
    // starts; a slow machine needs the longer hold.
    await pointerDrag({ x: before.x + 450, y: before.y + 60 }, { x: before.x + 510, y: before.y + 100 }, 1500);
    // On a busy machine the window manager's last move can land after the
    // release: read the position until it has settled, a few seconds at most.
    let moved = [];
    for (let i = 0; i < 25; i++) {
      const after = geometry(id);
      moved = [after.x - before.x, after.y - before.y];
      if (moved[0] === 60 && moved[1] === 40) break;
      await sleep(200);
    }
    assert.deepEqual(moved, [60, 40]);
  });

  // Maximise and minimise are the window manager's to carry out: a small one
  // runs for this test, as every desktop has one.
  const hasWm = spawnSync("which", ["openbox"]).status === 0;
  test("the title bar's buttons maximise, restore, minimise and close the window", { skip: !hasWm && "needs openbox" }, async () => {
    const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore", env: process.env });
    try {
      const d = app.driver;
      const state = async (name) => (await app.invoke(`plugin:window|${name}`, { label: "main" })).value;
      const button = (label) => d.findElement({ css: `.titlebar .win-btn[aria-label="${label}"]` });
      // While the manager maps the window anew, the driver may fail a script
      // once: a check that throws is tried again, not taken as the answer.
      const until = (what, check) =>
        d.wait(async () => {
          try {
            return await check();
          } catch {
            return false;
          }
        }, 10000, what);
      // A click the driver fails is made again until its effect shows.
      const press = (label, what, done) =>
        until(what, async () => {
          if (await done()) return true;
          await (await button(label)).click();
          await sleep(300);
          return done();
        });
      // The manager has taken the window once it answers a maximise.
      const before = geometry(id);
      await until("the window never maximised", async () => {
        if (!(await state("is_maximized"))) {
          await (await button("Maximize")).click().catch(() => {});
          await sleep(300);
        }
        return state("is_maximized");
      });
      await until("the button never became Restore", async () => (await d.findElements({ css: '.titlebar .win-btn[aria-label="Restore"]' })).length === 1);
      const big = geometry(id);
      assert.ok(big.width > before.width && big.height > before.height, `maximised to ${big.width}×${big.height}`);

      await press("Restore", "the window stayed maximised", async () => !(await state("is_maximized")));
      await until("the size never came back", async () => geometry(id).width === before.width);
      await until("the button never became Maximize again", () => d.executeScript(`return !!document.querySelector('.titlebar .win-btn[aria-label="Maximize"]')`));

      // Minimised is read from the X server (the window is unmapped): the page
      // of a hidden window may leave the driver's scripts unanswered until it shows again.
      const minimised = () => !windowsNamed("Vornelo PDF").includes(id);
      for (let i = 0; !minimised(); i++) {
        assert.ok(i < 3, "the window never minimised");
        await (await button("Minimize")).click().catch(() => {});
        for (const end = Date.now() + 10000; !minimised() && Date.now() < end; ) await sleep(100);
      }
      assert.equal(xdotool("windowactivate", "--sync", id).status, 0, "the window could not be brought back");
      await until("the window never came back", async () => !(await state("is_minimized")));

      // With nothing unsaved the close button ends the program.
      // The driver may fail the click while the manager maps the window
      // again after the restore; click once more until the program has ended.
      let code = null;
      for (let i = 0; i < 10 && code === null; i++) {
        await button("Close")
          .then((b) => b.click())
          .catch(() => {});
        code = await app.exitCode(2000);
      }
      assert.equal(code ?? (await app.exitCode(20000)), 0);
    } finally {
      wm.kill();
    }
  });
});
