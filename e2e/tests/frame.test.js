// The frameless window's own frame: its resize edges and the page's drag
// region, driven with the real pointer.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";

import { launch, pointerDrag, windowGeometry as geometry, windowsNamed } from "../lib/app.js";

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
    const size = await app.invoke("plugin:window|inner_size", { label: "main" });
    assert.deepEqual(size, { ok: true, value: { width: 1300, height: 850 } });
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
});
