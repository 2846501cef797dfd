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
    // The state once the window manager has answered a double click: it
    // reaches `wanted` (however long a busy machine takes), and a second
    // toggle, had the click counted twice, lands within the looks after.
    const settled = async (wanted) => {
      let last = null;
      for (const end = Date.now() + 20000; last !== wanted && Date.now() < end; ) {
        await sleep(100);
        last = (await maximized()) ?? last;
      }
      for (let i = 0; i < 6; i++) {
        await sleep(250);
        last = (await maximized()) ?? last;
      }
      return last;
    };
    // The window's place and size once the manager has taken it (it gives a
    // window it manages its desktop) and stopped moving it.
    const restingGeometry = async () => {
      let was = null;
      for (const end = Date.now() + 20000; Date.now() < end; ) {
        const managed = xdotool("get_desktop_for_window", id).status === 0;
        const now = managed ? geometry(id) : null;
        if (now && was && JSON.stringify(now) === JSON.stringify(was)) return now;
        was = now;
        await sleep(250);
      }
      assert.fail(was ? "the window never came to rest" : "the window manager never took the window");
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
    const small = await restingGeometry();
    assert.equal(await maximized(), false);
    await doubleClick();
    assert.equal(await settled(true), true, "one double click left the window unmaximised");
    const big = await restingGeometry();
    assert.ok(big.width > small.width && big.height > small.height, `maximised to ${big.width}×${big.height}`);

    await doubleClick();
    assert.equal(await settled(false), false, "a second double click left the window maximised");
    assert.equal((await restingGeometry()).width, small.width);
  });
});
