// The document tab strip and the viewer as the window changes, with the real
// pointer and wheel: nine documents overflow the strip, each tab answers a
// click in the middle of its label (no scrollbar lies over the labels), the
// wheel scrolls the strip, and a tenth document's tab comes into view; a
// thumbnail's tip stays off the thumbnail and goes with it; the new blank
// dialog's choices are readable; shrinking the window keeps the page that
// was in view.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { exe, launch, pointerDrag, programEnv, stableBox, windowGeometry, windowsNamed, xdotool } from "../lib/app.js";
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
    await d.wait(async () => (await pageCount(d)).endsWith("/ 9"), 20000, "the last opened document is not shown");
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
        xdotool("click", "--repeat", "3", "--delay", "30", l[0] < s[0] ? "4" : "5");
        wheelTurns++;
        await sleep(80);
      }
      const { l } = await stripAndLabel(d, n);
      at((l[0] + l[1]) / 2, (l[2] + l[3]) / 2);
      await sleep(50);
      xdotool("click", "1");
      await d.wait(
        async () => (await pageCount(d)).endsWith(`/ ${n + 1}`),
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
    await d.wait(async () => (await pageCount(d)).endsWith("/ 10"), 20000, "the tenth document never showed");
    // The strip scrolls to the new tab in the frames after.
    const inView = async () => {
      const { s, l } = await stripAndLabel(d, 9);
      return l[0] >= s[0] && l[1] <= s[1];
    };
    await d.wait(inView, 5000).catch(() => {});
    const { s, l } = await stripAndLabel(d, 9);
    assert.ok(l[0] >= s[0] && l[1] <= s[1], `the tenth tab ${l} lies outside the strip ${s}`);
  });

  test("a thumbnail's tip sits beside it and goes when the document changes", async () => {
    const d = app.driver;
    const g = windowGeometry(windowsNamed("Vornelo PDF")[0]);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".thumb")`), 20000, "no thumbnails");
    const thumb = await d.executeScript(
      `const r = document.querySelector(".thumb").getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];`,
    );
    xdotool("mousemove", "--sync", String(Math.round(g.x + (thumb[0] + thumb[2]) / 2)), String(Math.round(g.y + (thumb[1] + thumb[3]) / 2)));
    let tip = null;
    await d
      .wait(async () => {
        // A tip of the tab last clicked may still be on its way out.
        tip = await d.executeScript(
          `const t = document.querySelector(".tooltip"); if (!t || t.style.visibility === "hidden") return null;
           const r = t.getBoundingClientRect(); return { text: t.textContent, box: [r.left, r.top, r.right, r.bottom] };`,
        );
        return tip && tip.text === "Page 1";
      }, 10000)
      .catch(() => assert.fail(`no tip "Page 1" beside the thumbnail: ${JSON.stringify(tip)}`));
    const [l, t, r, b] = tip.box;
    assert.ok(l >= thumb[2] || r <= thumb[0] || t >= thumb[3] || b <= thumb[1], `the tip ${tip.box} covers the thumbnail ${thumb}`);
    // Another document shows with the pointer resting where it was and no key
    // pressed: the thumbnail goes, and its tip with it.
    await d.executeScript(`document.querySelectorAll(".doc-tab")[8].click()`);
    await d.wait(async () => (await pageCount(d)).endsWith("/ 9"), 10000, "the ninth document did not show");
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".tooltip").length === 0`), 3000, "the tip outlived its thumbnail");
  });

  test("the new blank PDF dialog's choices read clearly and show the chosen one by colour", async () => {
    const d = app.driver;
    xdotool("key", "ctrl+n");
    await d.wait(() => d.executeScript(`return !!document.querySelector(".modal-backdrop .segmented")`), 10000, "no dialog");
    const looks = await d.executeScript(`
      // Colours as the engine computes them, each laid over black (the dialog's dark layer).
      const rgb = (c) => { const m = c.match(/[\\d.]+/g).map(Number); const a = m.length > 3 ? m[3] : 1; return m.slice(0, 3).map((v) => v * a); };
      const lum = ([r, g, b]) => { const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
      return [...document.querySelectorAll(".modal-backdrop .segmented button")].map((b) => {
        const s = getComputedStyle(b);
        const fg = lum(rgb(s.color)), bg = lum(rgb(s.backgroundColor));
        return { text: b.textContent, active: b.classList.contains("active"), contrast: (Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05), color: s.color };
      });`);
    assert.equal(looks.length, 5);
    for (const x of looks) assert.ok(x.contrast >= 4.5, `${x.text}: contrast ${x.contrast.toFixed(2)}`);
    const chosen = looks.filter((x) => x.active);
    assert.equal(chosen.length, 2);
    for (const c of chosen) assert.ok(looks.every((x) => x.active || x.color !== c.color), `${c.text} differs only by weight`);
    xdotool("key", "Escape");
    await d.wait(() => d.executeScript(`return !document.querySelector(".modal-backdrop")`), 10000, "the dialog stayed");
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
      return { index: i, down: (y - q.top) / q.height, colour, width: v.clientWidth, pageH: q.height, viewH: r.height };`);

  test("keeps the page and the spot that were in the middle of the view", async () => {
    const d = app.driver;
    const win = windowsNamed("Vornelo PDF")[0];
    xdotool("windowsize", "--sync", win, "1400", "900");
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 80`), 20000);
    // The viewer laid out for the new window size, its pages at their new zoom.
    await stableBox(d, ".viewer");
    await stableBox(d, await d.executeScript(`return document.querySelectorAll(".viewer .page-main")[50]`));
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
    // Read once the layout has settled: between the engine laying out the
    // smaller viewer and the viewer answering with its new zoom, the old
    // pages sit under a centre that has already moved.
    let after = null;
    await d
      .wait(async () => {
        const first = await middle(d);
        await sleep(300);
        after = await middle(d);
        const settled = ["width", "viewH", "pageH", "down"].every((key) => first[key] === after[key]);
        return settled && after.index === 50 && after.colour && after.colour[2] > 200 && after.colour[0] < 60;
      }, 20000)
      .catch(() => assert.fail(`the middle of the view left page 51 or shows no picture: ${JSON.stringify(after)}`));
    // The spot that was in the middle stays near it: well inside the view, off by a fraction of a page at most.
    const drift = Math.abs(after.down - before.down) * after.pageH;
    assert.ok(drift < after.viewH / 4, `the spot moved ${drift} px, from ${before.down} to ${after.down} down the page`);
  });
});
