// Page objects drawn with the real pointer on a page turned by /Rotate 90: a
// rectangle is drawn, moved until it snaps to the page's middle, resized
// from a corner with Shift, turned; two undos and a redo; ink is drawn and a
// check mark placed in a form checkbox. The saved file draws each object
// where the gestures put it, and undoing afterwards takes exactly one
// gesture back per step. On an upright page, two rectangles taken by a
// marquee are copied, pasted, duplicated and lined up on their left edges
// from the context menu; the saved file draws all six where they ended.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Key, Origin } from "selenium-webdriver";

import { chord, fitPage, launch, waitForPageLayers } from "../lib/app.js";
import { buildPdf, makePdf } from "../lib/pdf.js";
import { boxColours, colourPage, popplerWords } from "../lib/poppler.js";

// The page's own box; shown turned, it is H wide and W high.
const W = 400;
const H = 500;
const Dw = H;
// The checkbox, in PDF space (y up).
const box = [300, 60, 320, 80];

function formPdf() {
  return buildPdf([
    "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${W} ${H}] /Rotate 90 /Contents 4 0 R /Annots [5 0 R] >>`,
    { data: "0.9 0.9 0.9 rg 10 10 30 30 re f" },
    `<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /Rect [${box.join(" ")}] /P 3 0 R /F 4 /V /Off /AS /Off /MK << /BC [0 0 0] >> >>`,
  ]);
}

// A shown point (display points, the page as seen) to page space, y down, for /Rotate 90.
const toPage = (d) => ({ x: d.y, y: H - d.x });

// The operators of page 1's content streams with their number operands, decoded by qpdf.
function contentOps(path) {
  const r = spawnSync(
    "qpdf",
    ["--json=2", "--json-key=pages", "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=generalized", path],
    { encoding: "utf8", maxBuffer: 64 << 20 },
  );
  assert.equal(r.status, 0, r.stderr);
  const json = JSON.parse(r.stdout);
  const objects = json.qpdf[1];
  const ops = [];
  for (const ref of json.pages[0].contents) {
    const text = Buffer.from(objects[`obj:${ref}`].stream.data, "base64").toString("latin1");
    for (const line of text.split(/\r?\n/)) {
      const parts = line.trim().split(/\s+/);
      const op = parts.at(-1);
      if (["cm", "re", "m", "l", "c"].includes(op)) ops.push({ op, args: parts.slice(0, -1).map(Number) });
    }
  }
  return ops;
}

function near(actual, expected, what, tol = 0.6) {
  assert.ok(Math.abs(actual - expected) <= tol, `${what}: ${actual} is not ${expected}`);
}

describe("page objects by pointer on a turned page", () => {
  let app;
  let dir;
  let file;
  let d;
  // Client pixels of the shown page's top-left and pixels per point.
  let page;

  const client = (p) => ({ x: Math.round(page.left + p.x * page.k), y: Math.round(page.top + p.y * page.k) });
  const shown = (c) => ({ x: (c.x - page.left) / page.k, y: (c.y - page.top) / page.k });
  const at = (c) => ({ x: c.x, y: c.y, origin: Origin.VIEWPORT });

  async function measure() {
    page = await d.executeScript(
      `const r = document.querySelector(".viewer .page-main").getBoundingClientRect();
       return { left: r.left, top: r.top, k: r.width / arguments[0] };`,
      Dw,
    );
  }

  // The one rectangle's box on screen, in page units at the scale shown now.
  const rectBox = () =>
    d.executeScript(
      `const el = document.querySelector(".viewer .ov-obj.kind-rect");
       if (!el) return null;
       const k = document.querySelector(".viewer .page-main").getBoundingClientRect().width / arguments[0];
       const m = /rotate\\(([-\\d.]+)deg\\)/.exec(el.style.transform || "");
       return { x: parseFloat(el.style.left) / k, y: parseFloat(el.style.top) / k,
                w: parseFloat(el.style.width) / k, h: parseFloat(el.style.height) / k, rotation: m ? Number(m[1]) : 0 };`,
      Dw,
    );
  const count = (kind) => d.executeScript(`return document.querySelectorAll(".viewer .ov-obj.kind-" + arguments[0]).length`, kind);
  const centreOf = (selector) =>
    d.executeScript(
      `const r = document.querySelector(arguments[0]).getBoundingClientRect();
       return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
      selector,
    );
  const key = (k, ...mods) => chord(d, k, ...mods);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-objects-"));
    file = join(dir, "form.pdf");
    writeFileSync(file, formPdf());
    app = await launch({ args: [file] });
    d = app.driver;
    await waitForPageLayers(d);
    await fitPage(d);
    await measure();
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("draw, move with snapping, resize with Shift, turn, undo and redo, ink and a mark, then save", async () => {
    // A rectangle from shown (60, 60) to (160, 120).
    await d.findElement({ css: "button[data-tool=shape]" }).click();
    const a = client({ x: 60, y: 60 });
    const b = client({ x: 160, y: 120 });
    await d.actions().move(at(a)).press().move(at({ x: a.x + 30, y: a.y + 20 })).move(at(b)).release().perform();
    await d.wait(async () => (await count("rect")) === 1, 10000, "no rectangle");
    const da = shown(a);
    const db = shown(b);
    let r = await rectBox();
    // Drawn upright in page space between the two pressed points.
    near(r.x, toPage(da).x, "drawn x");
    near(r.y, toPage(db).y, "drawn y");
    near(r.w, db.y - da.y, "drawn width");
    near(r.h, db.x - da.x, "drawn height");
    assert.equal(await d.executeScript(`return document.querySelector("button[data-tool=select]").getAttribute("aria-pressed")`), "true");

    // Move it so its centre lands 3 and 4 pixels off the page's middle: it snaps there.
    const start = await centreOf(".viewer .ov-obj.kind-rect");
    const middle = client({ x: Dw / 2, y: W / 2 });
    const drawnCentre = client({ x: (da.x + db.x) / 2, y: (da.y + db.y) / 2 });
    const target = { x: start.x + (middle.x - drawnCentre.x) + 3, y: start.y + (middle.y - drawnCentre.y) - 4 };
    await d.actions().move(at(start)).press().move(at({ x: start.x + 20, y: start.y + 10 })).move(at(target)).perform();
    assert.ok(await d.executeScript(`return !!document.querySelector(".viewer .ov-guide.v") && !!document.querySelector(".viewer .ov-guide.h")`), "no guides while snapping");
    await d.actions().release().perform();
    r = await rectBox();
    near(r.x + r.w / 2, W / 2, "snapped centre x", 0.01);
    near(r.y + r.h / 2, H / 2, "snapped centre y", 0.01);
    assert.equal(await d.executeScript(`return document.querySelectorAll(".viewer .ov-guide").length`), 0);
    const moved = r;

    // Resize from the page's south-east corner (shown bottom-left) with Shift: the proportions stay.
    const corner = await centreOf(".viewer .ov-obj.kind-rect .ov-handle.h-se");
    const pull = { x: -Math.round(20 * page.k), y: Math.round(6 * page.k) };
    await d.actions().keyDown(Key.SHIFT).move(at(corner)).press().move(at({ x: corner.x + pull.x / 2, y: corner.y + pull.y / 2 }))
      .move(at({ x: corner.x + pull.x, y: corner.y + pull.y })).release().keyUp(Key.SHIFT).perform();
    r = await rectBox();
    // Turned back into the page's frame, the pull grows the height by 20 and the width by 6; the larger share wins.
    const f = Math.max((moved.w + pull.y / page.k) / moved.w, (moved.h - pull.x / page.k) / moved.h);
    near(r.w, moved.w * f, "resized width");
    near(r.h, moved.h * f, "resized height");
    near(r.x, moved.x, "the opposite corner's x", 0.01);
    near(r.y, moved.y, "the opposite corner's y", 0.01);
    const resized = r;

    // Turn it: the pointer just off straight below its centre snaps to 180 shown, 90 stored.
    const knob = await centreOf(".viewer .ov-obj.kind-rect .ov-rotate");
    const c = await centreOf(".viewer .ov-obj.kind-rect");
    await d.actions().move(at(knob)).press().move(at({ x: c.x + 40, y: c.y + 10 })).move(at({ x: c.x + 3, y: c.y + 80 })).release().perform();
    assert.equal((await rectBox()).rotation, 90);

    // Undo the turn and the resize, redo the resize.
    await key("z", Key.CONTROL);
    assert.equal((await rectBox()).rotation, 0);
    await key("z", Key.CONTROL);
    near((await rectBox()).w, moved.w, "undone width", 0.01);
    await key("y", Key.CONTROL);
    r = await rectBox();
    near(r.w, resized.w, "redone width", 0.01);
    assert.equal(r.rotation, 0);

    // Ink through three points.
    await d.findElement({ css: "button[data-tool=ink]" }).click();
    await measure();
    const inkAt = [client({ x: 350, y: 300 }), client({ x: 380, y: 360 }), client({ x: 420, y: 330 })];
    await d.actions().move(at(inkAt[0])).press().move(at(inkAt[1])).move(at(inkAt[2])).release().perform();
    await d.wait(async () => (await count("ink")) === 1, 10000, "no ink");
    const inkPage = inkAt.map((p) => toPage(shown(p)));

    // A check mark clicked inside the checkbox fills it.
    await d.findElement({ css: "button[data-mark=check]" }).click();
    await measure();
    const boxCentrePage = { x: (box[0] + box[2]) / 2, y: H - (box[1] + box[3]) / 2 };
    const boxShown = { x: H - boxCentrePage.y + 3, y: boxCentrePage.x - 2 };
    await d.actions().move(at(client(boxShown))).press().release().perform();
    await d.wait(async () => (await count("mark")) === 1, 10000, "no mark");

    await key("s", Key.CONTROL);
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".toast"); return !!t && t.textContent.startsWith("Saved form.pdf")`),
      30000,
      "no saved message",
    );

    // Presented full screen, the page shows the rectangle where it stands on the page.
    // The rectangle is the first object: the first one the presentation draws.
    const placeOf = (pageCss, rectCss) =>
      d.executeScript(
        `const page = document.querySelector(arguments[0]);
         const rect = document.querySelector(arguments[1]);
         if (!page || !rect) return null;
         const p = page.getBoundingClientRect();
         const r = rect.getBoundingClientRect();
         return [r.left - p.left, r.top - p.top, r.width, r.height].map((v) => v / p.width);`,
        pageCss,
        rectCss,
      );
    const inViewer = await placeOf(".viewer .page-main", ".viewer .ov-obj.kind-rect");
    await d.executeScript(`document.activeElement?.blur()`);
    await d.actions().sendKeys(Key.F5).perform();
    let presented = null;
    await d.wait(async () => (presented = await placeOf(".presentation .present-page", ".presentation .ov-static")) !== null, 20000, "the presented page shows no rectangle").catch(
      async (e) => {
        const html = await d.executeScript(`return document.querySelector(".presentation")?.innerHTML.slice(0, 400) ?? "not presenting"`);
        throw new Error(`${e.message}: ${html}`);
      },
    );
    presented.forEach((v, i) => near(v, inViewer[i], `the presented rectangle's place (${i})`, 0.01));
    await d.actions().sendKeys(Key.ESCAPE).perform();
    await d.wait(() => d.executeScript(`return !document.querySelector(".presentation")`), 10000, "still presenting");

    // Each object is drawn under its own matrix, placed from its box; find each one's.
    const ops = contentOps(file);
    const matrix = (what, test) => {
      const i = ops.findIndex((o) => o.op === "cm" && test(o.args));
      assert.ok(i >= 0, `no matrix for the ${what} in ${JSON.stringify(ops.filter((o) => o.op === "cm"))}`);
      return i;
    };
    const close = (a, b, tol = 0.6) => Math.abs(a - b) <= tol;
    const upright = (m) => m[0] === 1 && m[1] === 0 && m[2] === 0 && m[3] === 1;
    // The rectangle: upright, its top-left at the corner that stayed, as wide and high as resized.
    const rectAt = matrix("rectangle", (m) => upright(m) && close(m[4], resized.x) && close(m[5], H - (resized.y + resized.h)));
    const edges = ops.slice(rectAt + 1).filter((o) => o.op === "l").slice(0, 3).flatMap((o) => o.args);
    // Its outline runs half the stroke (2) inside the box.
    near(Math.max(...edges.filter((_, i) => i % 2 === 0)) + 2, resized.w, "saved rectangle width");
    near(Math.max(...edges.filter((_, i) => i % 2 === 1)) + 2, resized.h, "saved rectangle height");
    // The ink: its box spans the pressed points plus the stroke width (2).
    matrix(
      "ink",
      (m) =>
        upright(m) &&
        close(m[4], Math.min(...inkPage.map((p) => p.x)) - 2, 1) &&
        close(m[5], H - (Math.max(...inkPage.map((p) => p.y)) + 2), 1),
    );
    // The mark: turned to stand upright on the shown page, centred on the checkbox, 0.72 of its side.
    const side = 0.72 * (box[2] - box[0]);
    const markAt = matrix("mark", (m) => [0, 1, -1, 0].every((v, i) => Math.round(m[i]) === v));
    const markCm = ops[markAt].args;
    near(markCm[4] - side / 2, (box[0] + box[2]) / 2, "saved mark centre x", 0.05);
    near(markCm[5] + side / 2, (box[1] + box[3]) / 2, "saved mark centre y", 0.05);
    const tick = ops.slice(markAt + 1).filter((o) => o.op === "m" || o.op === "l").slice(0, 3).flatMap((o) => o.args);
    assert.ok(tick.length === 6 && tick.every((v) => v >= 0 && v <= side + 0.01), `mark path ${tick}`);

    // One undo step per finished gesture: mark, ink, resize, move, the rectangle; then nothing.
    await key("z", Key.CONTROL);
    assert.deepEqual([await count("mark"), await count("ink"), await count("rect")], [0, 1, 1]);
    await key("z", Key.CONTROL);
    assert.deepEqual([await count("ink"), await count("rect")], [0, 1]);
    await key("z", Key.CONTROL);
    near((await rectBox()).w, moved.w, "back before the resize", 0.01);
    await key("z", Key.CONTROL);
    r = await rectBox();
    near(r.x, toPage(da).x, "back before the move", 0.01);
    await key("z", Key.CONTROL);
    assert.equal(await count("rect"), 0);
    assert.equal(await d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), true);
  });
});

describe("a marquee's selection copied, pasted, duplicated and aligned", () => {
  const UW = 400;
  const UH = 500;
  let app;
  let dir;
  let file;
  let d;
  let page;

  const client = (p) => ({ x: Math.round(page.left + p.x * page.k), y: Math.round(page.top + p.y * page.k), origin: Origin.VIEWPORT });
  const rects = () =>
    d.executeScript(
      `const k = document.querySelector(".viewer .page-main").getBoundingClientRect().width / arguments[0];
       return [...document.querySelectorAll(".viewer .ov-obj.kind-rect")].map((el) => ({
         x: parseFloat(el.style.left) / k, y: parseFloat(el.style.top) / k,
         w: parseFloat(el.style.width) / k, h: parseFloat(el.style.height) / k, sel: el.classList.contains("sel") }));`,
      UW,
    );
  const selected = async () => (await rects()).filter((r) => r.sel).length;
  const drag = (a, b) =>
    d.actions().move(client(a)).press().move(client({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 })).move(client(b)).release().perform();

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-arrange-"));
    file = join(dir, "arrange.pdf");
    writeFileSync(file, buildPdf([
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${UW} ${UH}] /Contents 4 0 R >>`,
      { data: "0.9 0.9 0.9 rg 380 480 10 10 re f" },
    ]));
    app = await launch({ args: [file] });
    d = app.driver;
    await waitForPageLayers(d);
    await fitPage(d);
    page = await d.executeScript(
      `const r = document.querySelector(".viewer .page-main").getBoundingClientRect();
       return { left: r.left, top: r.top, k: r.width / arguments[0] };`,
      UW,
    );
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("two rectangles become six by Ctrl+C, Ctrl+V and Ctrl+D, and Align left gives the saved six one left edge", async () => {
    for (const [a, b] of [
      [{ x: 60, y: 60 }, { x: 140, y: 110 }],
      [{ x: 200, y: 160 }, { x: 300, y: 220 }],
    ]) {
      const before = (await rects()).length;
      await d.findElement({ css: "button[data-tool=shape]" }).click();
      await drag(a, b);
      await d.wait(async () => (await rects()).length === before + 1, 10000, "no rectangle");
    }
    const drawn = await rects();

    // A press on the empty page drags a marquee; it takes both.
    await drag({ x: 30, y: 30 }, { x: 320, y: 240 });
    assert.equal(await selected(), 2, "the marquee didn't take both rectangles");
    await chord(d, "c", Key.CONTROL);
    await chord(d, "v", Key.CONTROL);
    await d.wait(async () => (await rects()).length === 4, 5000, "Ctrl+V pasted nothing");
    await chord(d, "d", Key.CONTROL);
    await d.wait(async () => (await rects()).length === 6, 5000, "Ctrl+D duplicated nothing");
    const made = await rects();
    // The copies stand 10 down and right of what they copy, and the newest are the ones selected.
    const expect = [0, 10, 20].flatMap((off) => drawn.map((r) => ({ x: r.x + off, y: r.y + off, w: r.w, h: r.h })));
    made.forEach((r, i) => {
      for (const k of ["x", "y", "w", "h"]) near(r[k], expect[i][k], `object ${i} ${k}`, 0.01);
    });
    assert.deepEqual(made.map((r) => r.sel), [false, false, false, false, true, true]);

    await drag({ x: 20, y: 20 }, { x: 360, y: 300 });
    assert.equal(await selected(), 6, "the marquee didn't take all six");
    const one = await d.findElement({ css: ".viewer .ov-obj.kind-rect.sel" });
    await d.actions().contextClick(one).perform();
    await (await d.findElement({ xpath: `//div[contains(@class,"context-menu")]//button[.//span[text()="Align left"]]` })).click();
    const left = Math.min(...drawn.map((r) => r.x));
    const aligned = await rects();
    aligned.forEach((r, i) => {
      near(r.x, left, `aligned object ${i} x`, 0.01);
      near(r.y, expect[i].y, `aligned object ${i} y`, 0.01);
    });

    await chord(d, "s", Key.CONTROL);
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".toast"); return !!t && t.textContent.startsWith("Saved arrange.pdf")`),
      30000,
      "no saved message",
    );
    // Each rectangle is drawn under a matrix to its box's corner, and inside
    // that ones of a point or none that set its outline in by half the stroke.
    const placed = contentOps(file).filter((o) => o.op === "cm" && o.args[0] === 1 && o.args[3] === 1 && Math.max(...o.args.slice(4)) > 2);
    assert.equal(placed.length, 6, `six placed objects in ${JSON.stringify(placed)}`);
    for (const p of placed) near(p.args[4], left, "saved left edge");
    const bottoms = placed.map((p) => p.args[5]).sort((a, b) => a - b);
    const wanted = expect.map((r) => UH - (r.y + r.h)).sort((a, b) => a - b);
    bottoms.forEach((b, i) => near(b, wanted[i], `saved bottom ${i}`));
  });
});

describe("a Highlight drag along a line of text", () => {
  let app;
  let dir;
  let file;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-highlight-"));
    file = join(dir, "line.pdf");
    const font = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    writeFileSync(file, makePdf([{ w: 400, h: 200, ops: "BT /F1 20 Tf 30 100 Td (alpha beta gamma delta) Tj ET", resources: font }]));
    app = await launch({ args: [file] });
    await waitForPageLayers(app.driver);
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("a level drag from inside one word to inside the next highlights those two words whole in the saved file", async () => {
    const d = app.driver;
    const words = Object.fromEntries(popplerWords(file)[0].map((w) => [w.text, w.box]));
    await d.findElement({ css: "button[data-tool=highlight]" }).click();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .page-main .ov-root.creating.tool-highlight")`), 10000, "no highlight tool on the page");
    // Page points to the window's pixels.
    const [left, top, k] = await d.executeScript(`
      const r = document.querySelector(".viewer .page-main").getBoundingClientRect();
      return [r.left, r.top, r.width / 400];`);
    const at = (x, y) => ({ x: Math.round(left + x * k), y: Math.round(top + y * k), origin: Origin.VIEWPORT });
    const mid = (b) => (b[0] + b[2]) / 2;
    const line = (words.beta[1] + words.beta[3]) / 2;
    let drag = d.actions({ async: true }).move(at(mid(words.beta), line)).press();
    for (let i = 1; i <= 6; i++) drag = drag.move(at(mid(words.beta) + ((mid(words.gamma) - mid(words.beta)) * i) / 6, line));
    await drag.release().perform();
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .ov-obj.kind-highlight").length === 1`), 10000, "the drag made no highlight");

    await d.executeScript(`document.activeElement?.blur()`);
    const pageTop = () => d.executeScript(`return document.querySelector(".viewer .page-main").getBoundingClientRect().top`);
    const topBefore = await pageTop();
    await chord(d, "s", Key.CONTROL);
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".toast"); return !!t && t.textContent.startsWith("Saved line.pdf")`),
      30000,
      "no saved message",
    );
    // The notice floats over the page: the page stays where the pointer left it.
    assert.equal(await pageTop(), topBefore, "the notice moved the page");
    // The highlight's yellow at 45 %, multiplied with the page, on the paper between the letters:
    // red stays high, blue drops to some 140.
    const img = colourPage(file, { dpi: 144 });
    const yellowShare = (box) => {
      const paper = boxColours(img, box).filter(([r]) => r > 200);
      return paper.filter(([r, , b]) => b < 200 && r - b > 60).length / Math.max(1, paper.length);
    };
    const shares = Object.fromEntries(Object.entries(words).map(([w, box]) => [w, yellowShare(box)]));
    assert.ok(shares.beta > 0.8 && shares.gamma > 0.8, `the two words are not highlighted whole: ${JSON.stringify(shares)}`);
    assert.ok(shares.alpha < 0.05 && shares.delta < 0.05, `words outside the drag are highlighted: ${JSON.stringify(shares)}`);
  });
});
