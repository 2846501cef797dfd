// The frame and viewer in the real window: a PDF from the command line opens
// in the editor, its pages render (rotated ones too), the thumbnails reorder
// the pages and the saved file has the new order; Home lists it as recent;
// a long document keeps only the pages near view drawn; a real file saved
// without a change keeps its XMP packet and page labels.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch, turnPage } from "../lib/app.js";
import { dragThumb } from "../lib/autosave.js";
import { corpusPath } from "../lib/corpus.js";
import { makePdf, pageWidths } from "../lib/pdf.js";

// Left half red, right half blue, in the page's own space.
const halves = (w, h) => `1 0 0 rg 0 0 ${w / 2} ${h} re f 0 0 1 rg ${w / 2} 0 ${w / 2} ${h} re f`;
const solid = (w, h, [r, g, b]) => `${r} ${g} ${b} rg 0 0 ${w} ${h} re f`;

// The colour at fractions (fx, fy) of the canvas of page box `n` (0-based) in the viewer.
async function pixel(app, n, fx, fy) {
  return app.driver.executeScript(
    `const [n, fx, fy] = arguments;
     const c = document.querySelectorAll(".viewer .page-main canvas")[n];
     if (!c || !c.width) return null;
     const d = c.getContext("2d").getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data;
     return [d[0], d[1], d[2]];`,
    n,
    fx,
    fy,
  );
}

function near(actual, expected, what) {
  assert.ok(actual, `${what}: no picture`);
  const ok = actual.every((v, i) => Math.abs(v - expected[i]) <= 40);
  assert.ok(ok, `${what}: ${JSON.stringify(actual)} is not ${JSON.stringify(expected)}`);
}

const red = [255, 0, 0];
const blue = [0, 0, 255];
const green = [0, 255, 0];

describe("a PDF given on the command line", () => {
  let app;
  let dir;
  let file;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-frame-"));
    file = join(dir, "three.pdf");
    writeFileSync(
      file,
      makePdf([
        { w: 200, h: 100, ops: halves(200, 100) },
        { w: 210, h: 100, rotate: 90, ops: halves(210, 100) },
        { w: 220, h: 100, ops: solid(220, 100, [0, 1, 0]) },
      ]),
    );
    app = await launch({ args: [file] });
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("opens in the editor with every page drawn, rotation included", async () => {
    const d = app.driver;
    await d.wait(
      () => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 3`),
      20000,
      "the viewer never showed three pages",
    );
    const text = await d.executeScript(`return document.querySelector("[data-testid=page-count]").textContent`);
    assert.match(text, /\/ 3$/);
    assert.equal(await d.executeScript(`return document.querySelector(".nav-btn.active").textContent`), "Editor1");
    await d.wait(async () => (await pixel(app, 2, 0.5, 0.5)) !== null, 20000, "page 3 never drew");
    near(await pixel(app, 0, 0.25, 0.5), red, "page 1 left");
    near(await pixel(app, 0, 0.75, 0.5), blue, "page 1 right");
    // Turned a quarter clockwise: the page's left half is now on top, and the box is upright
    // once its own size has come in (the document opens at page 1's size).
    let box = null;
    await d.wait(
      async () => {
        box = await d.executeScript(
          `const b = document.querySelectorAll(".viewer .page-main")[1].getBoundingClientRect(); return [b.width, b.height];`,
        );
        return box[1] > box[0] * 2;
      },
      5000,
      "the rotated page's box never stood upright",
    ).catch(() => assert.fail(`rotated page box ${box}`));
    near(await pixel(app, 1, 0.5, 0.25), red, "rotated page top");
    near(await pixel(app, 1, 0.5, 0.75), blue, "rotated page bottom");
    near(await pixel(app, 2, 0.5, 0.5), green, "page 3");
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".thumb-rail .thumb").length === 3`), 10000, "the rail does not hold the three pages");
  });

  test("dragging the last thumbnail to the top and saving writes the new order", async () => {
    const d = app.driver;
    await dragThumb(d, 2, 0, "top");
    // The rail now leads with the green page.
    await d.wait(async () => {
      const c = await d.executeScript(
        `const c = document.querySelectorAll(".viewer .page-main canvas")[0]; if (!c.width) return null;
         const p = c.getContext("2d").getImageData(c.width >> 1, c.height >> 1, 1, 1).data; return [p[0], p[1], p[2]];`,
      );
      return c && c[1] > 200 && c[0] < 60;
    }, 10000, "the moved page is not first");
    const dirty = await d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`);
    assert.ok(dirty, "the move left the document unsaved");
    await d.actions().keyDown("\uE009").sendKeys("s").keyUp("\uE009").perform();
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".toast"); return t && t.textContent.startsWith("Saved three.pdf")`),
      20000,
      "no saved message",
    );
    assert.deepEqual(pageWidths(file), [220, 200, 210]);
    assert.equal(await d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), false);
  });

  test("Home lists the file as recent, and a click there brings it back", async () => {
    const d = app.driver;
    await d.executeScript(`[...document.querySelectorAll(".nav-btn")].find((b) => b.textContent === "Home").click()`);
    await d.wait(
      () => d.executeScript(`return [...document.querySelectorAll(".recent-row")].map((r) => r.dataset.tooltip)`).then((t) => t.includes(file)),
      10000,
      "the file is not in the recent list",
    );
    const meta = await d.executeScript(`return document.querySelector(".recent-row .recent-meta").textContent`);
    assert.match(meta, /^\d+ KB · just now$/);
    await d.executeScript(`document.querySelector(".recent-row").click()`);
    // Already open: it is made active again, no second tab.
    await d.sleep(500);
    assert.equal(await d.executeScript(`return document.querySelectorAll(".nav-badge")[0].textContent`), "1");
  });
});

describe("a 300-page document", () => {
  let app;
  let dir;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-frame-"));
    const file = join(dir, "long.pdf");
    writeFileSync(file, makePdf(Array.from({ length: 300 }, () => ({ w: 300, h: 400, ops: solid(300, 400, [0, 0, 1]) }))));
    app = await launch({ args: [file] });
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("keeps only the pages near the view built and drawn while scrolling", async () => {
    const d = app.driver;
    // The pages (by their place in the document) whose canvas holds a picture.
    const drawn = () =>
      d.executeScript(
        `return [...document.querySelectorAll(".viewer .page-main")].flatMap((b) => {
           const c = b.querySelector("canvas");
           return c && c.width > 0 ? [Number(b.dataset.index)] : [];
         })`,
      );
    // Far pages are empty slots of their size: no canvas, no layers.
    const built = () => d.executeScript(`return document.querySelectorAll(".viewer .page-main canvas").length`);
    await d.wait(async () => (await drawn()).includes(0), 30000, "the first page never drew");
    const first = await drawn();
    assert.ok(first.length < 20, `drawn at the top: ${first.length}`);
    assert.ok((await built()) < 40, `page boxes built at the top: ${await built()}`);
    await d.executeScript(`const v = document.querySelector(".viewer"); v.scrollTop = v.scrollHeight / 2;`);
    await d.wait(async () => (await drawn()).some((i) => i > 140 && i < 160), 20000, "the middle pages never drew");
    const middle = await drawn();
    assert.ok(!middle.includes(0), "the first page kept its bitmap far out of view");
    assert.ok(middle.length < 20, `drawn in the middle: ${middle.length}`);
    assert.ok((await built()) < 40, `page boxes built in the middle: ${await built()}`);
    // Every page keeps its place: a slot for each, the full height, and the last one at the bottom.
    const place = await d.executeScript(`
      const v = document.querySelector(".viewer");
      const slots = [...v.querySelectorAll(".page-main")];
      const last = slots[slots.length - 1];
      return { count: slots.length, order: slots.every((b, i) => Number(b.dataset.index) === i),
               height: v.scrollHeight, lastBottom: last.offsetTop + last.offsetHeight };`);
    assert.equal(place.count, 300);
    assert.ok(place.order, "the slots are out of order");
    assert.ok(place.height - place.lastBottom < 40 && place.height > 300 * 300, JSON.stringify(place));
    // The last page, reached with End, draws like the others.
    await d.executeScript(`document.querySelector(".viewer").focus()`);
    await d.actions().sendKeys("\uE010").perform();
    await d.wait(async () => (await drawn()).includes(299), 20000, "the last page never drew after End");
    const last = await d.executeScript(`return [...document.querySelectorAll(".viewer .page-main")].filter((b) => b.querySelector("canvas")).findIndex((b) => b.dataset.index === "299")`);
    near(await pixel(app, last, 0.5, 0.5), [0, 0, 255], "the last page after End");

    // Back at the top, the first page's box shows its earlier picture, small
    // and stretched, from the first frame it is built in: never a blank box.
    const back = await d.executeAsyncScript(`
      const done = arguments[0];
      const v = document.querySelector(".viewer");
      v.scrollTop = 0;
      const t0 = performance.now();
      const check = () => {
        const b = v.querySelector('.page-main[data-index="0"]');
        const c = b && !b.classList.contains("page-slot") ? b.querySelector("canvas") : null;
        if (c) {
          if (!c.width) return done({ blank: true });
          const p = c.getContext("2d").getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
          return done({ width: c.width, rgb: [p[0], p[1], p[2]] });
        }
        if (performance.now() - t0 > 10000) return done(null);
        requestAnimationFrame(check);
      };
      requestAnimationFrame(check);`);
    assert.ok(back && !back.blank, `the first page's box came back blank: ${JSON.stringify(back)}`);
    near(back.rgb, [0, 0, 255], "the first page back in view");
  });

  test("presents the current page full screen, drawn, and the next one on a key", async () => {
    const d = app.driver;
    const shown = () =>
      d.executeScript(`const c = document.querySelector(".presentation canvas");
        if (!c || !c.width) return null;
        const p = c.getContext("2d").getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
        return [p[0], p[1], p[2]];`);
    // The page shown is the one the page box names: the scroll back to the top
    // reaches it a moment after the first box is built.
    await d.wait(
      () => d.executeScript(`return document.querySelector(".page-box-input")?.value === "1"`),
      10000,
      "the current page never became 1",
    );
    await d.executeScript(`document.querySelector(".viewer").focus()`);
    await d.actions().sendKeys("\uE035").perform();
    await d.wait(async () => (await shown()) !== null, 20000, "the presented page never drew");
    near(await shown(), [0, 0, 255], "the presented page");
    await d.actions().sendKeys("\uE014").perform();
    await d.wait(
      () => d.executeScript(`return document.querySelector(".present-counter")?.textContent === "2 / 300"`),
      10000,
      "no next page",
    );
    await d.wait(async () => (await shown()) !== null, 20000, "the next presented page never drew");
    await d.actions().sendKeys("\uE00C").perform();
    await d.wait(() => d.executeScript(`return !document.querySelector(".presentation")`), 10000, "still presenting");
  });

  test("a page scrolled back to after paging through many others draws again", async () => {
    const d = app.driver;
    // Scrolls page `index` to the top and resolves with the widths its canvas
    // had, frame by frame, until its own drawing is in.
    const visit = (index) =>
      d.executeAsyncScript(
        `const [index, done] = arguments;
         const view = document.querySelector(".viewer");
         const boxOf = () => view.querySelector(\`.page-main[data-index="\${index}"]\`);
         view.scrollTop = boxOf().offsetTop - 10;
         const t0 = performance.now();
         const widths = [];
         const check = () => {
           const c = boxOf()?.querySelector("canvas");
           const w = c ? c.width : 0;
           if (widths.at(-1) !== w) widths.push(w);
           // Wider than any kept copy: the page's own drawing.
           if (c && c.width > 240) done(widths);
           else if (performance.now() - t0 > 20000) done(widths);
           else requestAnimationFrame(check);
         };
         check();`,
        index,
      );
    // More pages than the viewer keeps as bitmaps, so the first one's copy is packed by now.
    for (let i = 0; i < 40; i++) await visit(i);
    const widths = await visit(1);
    assert.ok(widths.at(-1) > 240, `page 2 never drew again: ${JSON.stringify(widths)}`);
    // Whatever stood in first was a small copy, never another page's picture at full size.
    assert.ok(widths.slice(0, -1).every((w) => w <= 240), JSON.stringify(widths));
    const blue = await d.executeScript(
      `const c = document.querySelector('.viewer .page-main[data-index="1"] canvas');
       const p = c.getContext("2d").getImageData(c.width >> 1, c.height >> 1, 1, 1).data; return [p[0], p[1], p[2]];`,
    );
    near(blue, [0, 0, 255], "page 2 drawn again");
    assert.equal(await d.executeScript(`return document.querySelectorAll(".viewer .page-error").length`), 0);
  });
});

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: "utf8" });
  assert.equal(r.status, 0, `${cmd} ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
}

describe("a real file saved without a change", () => {
  let app;
  let dir;
  let file;
  const source = corpusPath("devicen.pdf");

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-frame-"));
    file = join(dir, "devicen.pdf");
    copyFileSync(source, file);
    app = await launch({ args: [file] });
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("Ctrl+S rewrites it with its XMP packet and page labels as they were", async () => {
    const d = app.driver;
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 1`), 20000);
    const before = readFileSync(file);
    const xmp = run("pdfinfo", ["-meta", source]);
    assert.match(xmp, /<x:xmpmeta/);
    const labels = JSON.parse(run("qpdf", ["--json", "--json-key=pagelabels", source])).pagelabels;
    assert.ok(labels.length > 0, "the fixture has page labels");

    // An unchanged document is not written: a turn and back gives the save its work.
    await turnPage(d, { back: true });
    await d.actions().keyDown("\uE009").sendKeys("s").keyUp("\uE009").perform();
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".toast"); return t && t.textContent.startsWith("Saved devicen.pdf")`),
      20000,
      "no saved message",
    );
    assert.ok(!readFileSync(file).equals(before), "the file was written");
    assert.equal(run("pdfinfo", ["-meta", file]), xmp);
    assert.deepEqual(JSON.parse(run("qpdf", ["--json", "--json-key=pagelabels", file])).pagelabels, labels);
    assert.match(run("pdfinfo", [file]), /Producer:\s+Vornelo PDF/);
  });
});
