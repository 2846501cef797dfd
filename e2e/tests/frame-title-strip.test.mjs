// A double click on the title strip, with the real pointer, maximises the
// window once and a second one restores it: the toggle is sent once per
// double click, not by both the shell and the page.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

import { launch, windowGeometry as geometry, windowsNamed, xdotool } from "../lib/app.js";

// Maximising is the window manager's to carry out: a small one runs here.
const hasWm = spawnSync("which", ["openbox"]).status === 0;

describe("the title strip", { skip: !hasWm && "needs openbox" }, () => {
  let app;
  let wm;
  let id;

  before(async () => {
    wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore", env: process.env });
    app = await launch();
    id = windowsNamed("Vornelo PDF")[0];
  });
  after(async () => {
    await app?.dispose();
    wm?.kill();
  });

  test("a double click maximises the window and stays so; another restores it", async () => {
    assert.ok(id, "the main window is on screen");
    const maximized = async () => {
      try {
        return (await app.invoke("plugin:window|is_maximized", { label: "main" })).value;
      } catch {
        // the driver may fail a script while the manager maps the window anew
        return null;
      }
    };
    // The state a few moments after a double click: a second toggle lands within them.
    const settled = async () => {
      const seen = [];
      for (let i = 0; i < 8; i++) {
        await sleep(250);
        seen.push(await maximized());
      }
      return seen.filter((s) => s !== null).at(-1);
    };
    const doubleClick = async () => {
      // The strip's empty middle, where no button or tab lies.
      const r = await app.driver.executeScript(
        `const r = document.querySelector(".drag-region").getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
      );
      const g = geometry(id);
      xdotool("mousemove", "--sync", String(Math.round(g.x + r.x)), String(Math.round(g.y + r.y)));
      await sleep(200);
      xdotool("click", "--repeat", "2", "--delay", "80", "1");
    };

    // The manager takes the window over a moment after it maps.
    await sleep(1000);
    const small = geometry(id);
    assert.equal(await maximized(), false);
    await doubleClick();
    assert.equal(await settled(), true, "one double click left the window unmaximised");
    const big = geometry(id);
    assert.ok(big.width > small.width && big.height > small.height, `maximised to ${big.width}×${big.height}`);

    await doubleClick();
    assert.equal(await settled(), false, "a second double click left the window maximised");
    assert.equal(geometry(id).width, small.width);
  });
});
