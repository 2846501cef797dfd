// The document tab strip and the viewer as the window changes, with the real
// pointer and wheel: nine documents overflow the strip, each tab answers a
// click in the middle of its label (no scrollbar lies over the labels), the
// wheel scrolls the strip, and a tenth document's tab comes into view;
// shrinking the window keeps the page that was in view.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { exe, launch, pointerDrag, programEnv, windowGeometry, windowsNamed, xdotool } from "../lib/app.js";
import { makePdf } from "../lib/pdf.js";

const solid = (w, h, [r, g, b]) => `${r} ${g} ${b} rg 0 0 ${w} ${h} re f`;
const pageCount = (d) => d.executeScript(`return document.querySelector("[data-testid=page-count]")?.textContent ?? ""`);

// Client rectangles of the strip and of tab n's label.
const stripAndLabel = (d, n) =>
  d.executeScript(
    `const s = document.querySelector(".doc-tabs").getBoundingClientRect();
     const l = document.querySelectorAll(".doc-tab .doc-tab-title")[arguments[0]].getBoundingClientRect();
     return { s: [s.left, s.right, s.top, s.bottom], l: [l.left, l.right, l.top, l.bottom] };`,
    n,
  );

describe("nine documents, then a tenth", () => {
  let app;
  let dir;
  const files = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-tabs-"));
    // Document n has n pages, so the page count shows which one the viewer holds.
    for (let n = 1; n <= 10; n++) {
      const file = join(dir, `Quarterly statement number ${n}.pdf`);
      writeFileSync(file, makePdf(Array.from({ length: n }, () => ({ w: 300, h: 400, ops: solid(300, 400, [0, 0, 1]) }))));
      files.push(file);
    }
    app = await launch({ args: files.slice(0, 9) });
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("every tab answers a click on its label, the wheel scrolls the strip, a new tab shows", async () => {
    const d = app.driver;
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".doc-tab").length === 9`), 30000, "nine tabs never showed");
    await d.wait(async () => (await pageCount(d)).endsWith("of 9"), 20000, "the last opened document is not shown");
    const overflow = await d.executeScript(`const s = document.querySelector(".doc-tabs"); return s.scrollWidth > s.clientWidth + 100;`);
    assert.ok(overflow, "the nine tabs fit the strip; the test needs them to overflow");
    const win = windowsNamed("Vornelo PDF")[0];
    const g = windowGeometry(win);
    const at = (x, y) => xdotool("mousemove", "--sync", String(Math.round(g.x + x)), String(Math.round(g.y + y)));

    let wheelTurns = 0;
    for (let n = 8; n >= 0; n--) {
      // Bring the tab into view with the ordinary wheel over the strip.
      for (let tries = 0; ; tries++) {
        const { s, l } = await stripAndLabel(d, n);
        if (l[0] >= s[0] && l[1] <= s[1]) break;
        assert.ok(tries < 40, `tab ${n + 1} never scrolled into view`);
        at((s[0] + s[1]) / 2, (s[2] + s[3]) / 2);
        xdotool("click", l[0] < s[0] ? "4" : "5");
        wheelTurns++;
        await sleep(80);
      }
      const { l } = await stripAndLabel(d, n);
      at((l[0] + l[1]) / 2, (l[2] + l[3]) / 2);
      await sleep(50);
      xdotool("click", "1");
      await d.wait(
        async () => (await pageCount(d)).endsWith(`of ${n + 1}`),
        10000,
        `a click on the label of tab ${n + 1} did not show its document (shows "${await pageCount(d)}")`,
      );
      const selected = await d.executeScript(
        `return [...document.querySelectorAll(".doc-tab")].findIndex((t) => t.getAttribute("aria-selected") === "true")`,
      );
      assert.equal(selected, n);
    }
    assert.ok(wheelTurns > 0, "the first tabs were in view all along; the wheel was never needed");

    // A later launch hands the tenth file over; its tab, at the far end, is scrolled into view.
    const later = spawnSync(exe, [files[9]], { env: programEnv(app.dirs), timeout: 30000, encoding: "utf8" });
    assert.equal(later.status, 0, later.stderr);
    await d.wait(async () => (await pageCount(d)).endsWith("of 10"), 20000, "the tenth document never showed");
    await sleep(300);
    const { s, l } = await stripAndLabel(d, 9);
    assert.ok(l[0] >= s[0] && l[1] <= s[1], `the tenth tab ${l} lies outside the strip ${s}`);
  });
});

describe("shrinking the window", () => {
  let app;
  let dir;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-resize-"));
    const file = join(dir, "long.pdf");
    // Colours cycle by page, so the picture in view tells which page it is.
    const colours = [[1, 0, 0], [0, 0.6, 0], [0, 0, 1]];
    writeFileSync(file, makePdf(Array.from({ length: 80 }, (_, i) => ({ w: 300, h: 400, ops: solid(300, 400, colours[i % 3]) }))));
    app = await launch({ args: [file] });
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  // The page box under the middle of the view, how far down it that middle lies, and the colour drawn there.
  const middle = (d) =>
    d.executeScript(`
      const v = document.querySelector(".viewer");
      const r = v.getBoundingClientRect();
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      const boxes = [...v.querySelectorAll(".page-main")];
      const i = boxes.findIndex((b) => { const q = b.getBoundingClientRect(); return q.top <= y && q.bottom >= y; });
      if (i < 0) return { index: -1 };
      const q = boxes[i].getBoundingClientRect();
      const c = boxes[i].querySelector("canvas");
      let colour = null;
      if (c && c.width) {
        const p = c.getContext("2d").getImageData(Math.floor(((x - q.left) / q.width) * c.width), Math.floor(((y - q.top) / q.height) * c.height), 1, 1).data;
        colour = [p[0], p[1], p[2]];
      }
      return { index: i, down: (y - q.top) / q.height, colour, width: v.clientWidth };`);

  test("keeps the page and the spot that were in the middle of the view", async () => {
    const d = app.driver;
    const win = windowsNamed("Vornelo PDF")[0];
    xdotool("windowsize", "--sync", win, "1400", "900");
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 80`), 20000);
    await sleep(1000);
    await d.executeScript(`
      const v = document.querySelector(".viewer");
      const b = v.querySelectorAll(".page-main")[50];
      v.scrollTop = b.offsetTop + b.offsetHeight * 0.4 - v.clientHeight / 2;`);
    await d.wait(async () => (await middle(d)).colour !== null, 20000, "page 51 never drew");
    const before = await middle(d);
    assert.equal(before.index, 50);

    // Shrunk the way a person does it: the pointer drags the window's corner.
    const g = windowGeometry(win);
    await pointerDrag({ x: g.x + g.width - 2, y: g.y + g.height - 2 }, { x: g.x + g.width - 502, y: g.y + g.height - 302 });
    await d.wait(async () => (await middle(d)).width < before.width - 200, 10000, "the viewer never shrank");
    // The spot stays put, and the page there is drawn again, at its new size, without a blank stretch.
    let after = null;
    await d
      .wait(async () => {
        after = await middle(d);
        return after.index === 50 && after.colour && after.colour[2] > 200 && after.colour[0] < 60;
      }, 20000)
      .catch(() => assert.fail(`the middle of the view left page 51 or shows no picture: ${JSON.stringify(after)}`));
    assert.ok(Math.abs(after.down - before.down) < 0.05, `the spot moved from ${before.down} to ${after.down} down the page`);
  });
});
