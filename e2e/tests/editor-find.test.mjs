// Find in the real window: Ctrl+F opens the bar, the count reads "n of N",
// Enter and Shift+Enter walk the matches and wrap, "Word" drops longer
// words, and deleting a page re-runs the search over the pages left.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Key } from "selenium-webdriver";

import { launch } from "../lib/app.js";
import { labelledPdf, makePdf } from "../lib/pdf.js";

const count = (d) => d.executeScript(`const c = document.querySelector(".find-count"); return c ? c.textContent : null`);

async function countIs(d, want, what) {
  await d.wait(async () => (await count(d)) === want, 15000, `${what}: the count stayed ${await count(d)}, not ${want}`).catch(
    async (e) => {
      throw new Error(`${e.message} (now ${await count(d)})`);
    },
  );
}

const keys = (d, ...k) => d.actions().sendKeys(...k).perform();

describe("find in a document of four pages", () => {
  let app;
  let dir;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-find-"));
    const file = join(dir, "report.pdf");
    writeFileSync(file, labelledPdf(["Report word wordy", "nothing here", "word and word", "the end"]));
    app = await launch({ args: [file] });
    const d = app.driver;
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 4`), 30000, "no pages");
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("Ctrl+F, the count, Enter and Shift+Enter wrapping, whole words, a deleted page", async () => {
    const d = app.driver;
    await d.actions().keyDown(Key.CONTROL).sendKeys("f").keyUp(Key.CONTROL).perform();
    await d.wait(() => d.executeScript(`return document.activeElement && document.activeElement.matches(".find-input")`), 10000, "the find input never took the focus");
    await keys(d, "word");
    await countIs(d, "1 of 4", "first search");
    // The current hit is drawn on the first page.
    await d.wait(
      () => d.executeScript(`return !!document.querySelectorAll(".viewer .page-main")[0].querySelector(".find-hit.current")`),
      10000,
      "no current hit on page 1",
    );

    await keys(d, Key.ENTER);
    await countIs(d, "2 of 4", "Enter");
    await keys(d, Key.ENTER, Key.ENTER);
    await countIs(d, "4 of 4", "Enter twice more");
    await keys(d, Key.ENTER);
    await countIs(d, "1 of 4", "Enter on the last match wraps");
    await d.actions().keyDown(Key.SHIFT).sendKeys(Key.ENTER).keyUp(Key.SHIFT).perform();
    await countIs(d, "4 of 4", "Shift+Enter on the first match wraps");
    // F3 moves on while the input holds the focus.
    await keys(d, Key.F3);
    await countIs(d, "1 of 4", "F3");

    await d.findElement({ css: ".find-bar button[aria-label='Whole words only']" }).click();
    await d.wait(async () => /^\d of 3$/.test(await count(d)), 15000, "Word still counts wordy");

    // The first page goes: its one whole word leaves with it.
    await d.findElement({ css: ".thumb" }).click();
    await keys(d, Key.DELETE);
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 3`), 10000, "the page stayed");
    await d.wait(async () => /^\d of 2$/.test(await count(d)), 15000, `the count after the delete is ${await count(d)}`);
    // The hits are drawn once the pages' layers are back in view after the delete.
    const drawnHits = () =>
      d.executeScript(`return [...document.querySelectorAll(".viewer .page-main")].map((p) => p.querySelectorAll(".find-hit").length)`);
    await d.wait(async () => (await drawnHits()).some((n) => n > 0), 10000).catch(() => {});
    const hitPages = await drawnHits();
    assert.deepEqual(hitPages, [0, 2, 0], "the hits are not on the page that holds the words");

    // Escape in the input closes the bar and clears the hits.
    await d.findElement({ css: ".find-input" }).click();
    await keys(d, Key.ESCAPE);
    await d.wait(() => d.executeScript(`return !document.querySelector(".find-bar") && !document.querySelector(".find-hit")`), 10000, "the bar stayed");
  });
});

describe("find in a long document", () => {
  let app;
  let dir;
  // Far more pages than the page text kept for the pages near the view.
  const pages = 160;
  const far = 150;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-find-long-"));
    const file = join(dir, "long.pdf");
    const labels = Array.from({ length: pages }, (_, i) => (i === 1 || i === far ? `Page ${i + 1} zebra` : `Page ${i + 1}`));
    writeFileSync(file, labelledPdf(labels));
    app = await launch({ args: [file] });
    const d = app.driver;
    await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .page-main[data-index='0'] canvas")`), 30000, "no first page");
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("finds a word on a page far away, and again after another search", async () => {
    const d = app.driver;
    const currentHitOn = () =>
      d.executeScript(`const hit = document.querySelector(".viewer .find-hit.current");
        const box = hit && hit.closest(".page-main[data-index]");
        return box ? Number(box.dataset.index) : null`);
    await d.actions().keyDown(Key.CONTROL).sendKeys("f").keyUp(Key.CONTROL).perform();
    await d.wait(() => d.executeScript(`return document.activeElement && document.activeElement.matches(".find-input")`), 10000, "the find input never took the focus");
    await keys(d, "zebra");
    await countIs(d, "1 of 2", "the first search");
    await keys(d, Key.ENTER);
    await countIs(d, "2 of 2", "Enter");
    await d.wait(async () => (await currentHitOn()) === far, 15000, "the current hit is not drawn on the far page");

    // Another search, then the first again: the far page is found once more,
    // from the text kept for find, long after it left the recent pages.
    const retype = (text) => d.actions().keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).sendKeys(text).perform();
    await retype("Page 160");
    await countIs(d, "1 of 1", "a search for another page's words");
    await retype("zebra");
    await countIs(d, "1 of 2", "the first search again");
    await keys(d, Key.ENTER);
    await countIs(d, "2 of 2", "Enter again");
    await d.wait(async () => (await currentHitOn()) === far, 15000, "the current hit is not drawn on the far page again");
  });

  test("the rail has followed to the far page: its thumbnail is drawn, small, and only those near it are", async () => {
    const d = app.driver;
    await d.wait(
      () =>
        d.executeScript(`const c = document.querySelector(".thumb-rail .thumb[data-index='${far}'] canvas");
          if (!c || !c.width) return false;
          const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
          for (let i = 0; i < px.length; i += 4) if (px[i] < 128) return true;
          return false;`),
      20000,
      "the far page's thumbnail never showed its label",
    );
    const drawn = await d.executeScript(`return [...document.querySelectorAll(".thumb-rail .thumb")]
      .map((t) => [Number(t.dataset.index), t.querySelector("canvas")])
      .filter(([, c]) => c && c.width > 0)
      .map(([i, c]) => [i, c.width / devicePixelRatio])`);
    assert.ok(drawn.length > 0 && drawn.length < 30, `${drawn.length} thumbnails hold a bitmap`);
    for (const [i, width] of drawn) {
      assert.ok(Math.abs(i - far) < 30, `thumbnail ${i} is drawn, far from page ${far}`);
      assert.ok(width <= 112 + 1, `thumbnail ${i} is ${width} px wide`);
    }
  });
});

describe("find on a proportional face, asked for while the file still opens", () => {
  let app;
  let dir;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-find-face-"));
    const file = join(dir, "face.pdf");
    // Wide letters first: shares of the item's width put "Disney" a letter or more to the left.
    const ops = "BT /F1 24 Tf 20 120 Td (WWWWWW mmm Disney) Tj ET";
    writeFileSync(file, makePdf([{ w: 420, h: 200, ops, resources: "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>" }]));
    app = await launch({ args: [file] });
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("Ctrl+F and a query typed before the page is drawn open the bar and search; the box lies on the word's ink", async () => {
    const d = app.driver;
    // As soon as the frame shows, while the document is still being read or laid out.
    await d.wait(() => d.executeScript(`return !!document.querySelector(".nav-btn")`), 20000, "no frame");
    await d.actions().keyDown(Key.CONTROL).sendKeys("f").keyUp(Key.CONTROL).sendKeys("Disney").perform();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".find-input")`), 20000, "the find bar never opened");
    const query = () => d.executeScript(`return document.querySelector(".find-input").value`);
    await d.wait(async () => (await query()) === "Disney", 10000).catch(async () => assert.fail(`the box holds "${await query()}", not the query typed early`));
    await countIs(d, "1 of 1", "the early search");
    // No tool took the letters.
    assert.equal(await d.executeScript(`return document.querySelector(".viewer .ov-root")?.className.match(/tool-(\\w+)/)?.[1]`), "select");

    // The hit's box against the page's own pixels: the ink columns of the word under it.
    await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .find-hit.current") && document.querySelector(".viewer canvas.page-canvas")?.width > 0`), 15000, "no hit drawn");
    const m = await d.executeScript(`
      const canvas = document.querySelector(".viewer canvas.page-canvas");
      const cr = canvas.getBoundingClientRect();
      const hit = document.querySelector(".viewer .find-hit.current").getBoundingClientRect();
      const sx = canvas.width / cr.width;
      const ctx = canvas.getContext("2d");
      const y0 = Math.round((hit.top - cr.top) * sx), y1 = Math.round((hit.bottom - cr.top) * sx);
      const img = ctx.getImageData(0, y0, canvas.width, y1 - y0);
      const ink = [];
      for (let x = 0; x < img.width; x++) {
        let dark = false;
        for (let y = 0; y < img.height && !dark; y++) dark = img.data[(y * img.width + x) * 4] < 128;
        ink.push(dark);
      }
      // Runs of ink apart by more than 5 points (a space is near 7, letters stand 1 or 2 apart) are words.
      const words = [];
      let gap = 1e9;
      const wordGap = 5 * (cr.width / 420) * sx;
      ink.forEach((dark, x) => {
        if (!dark) return void gap++;
        if (gap > wordGap) words.push([x, x]);
        words.at(-1)[1] = x;
        gap = 0;
      });
      return { words: words.map(([a, b]) => [a / sx + cr.left, (b + 1) / sx + cr.left]), hit: [hit.left, hit.right], k: cr.width / 420 };`);
    assert.equal(m.words.length, 3, `ink words ${JSON.stringify(m.words)}`);
    const [left, right] = m.words[2];
    // The advance reaches past the ink by a side bearing, well under a letter (a letter is some 13 points here).
    const slack = 3 * m.k;
    assert.ok(Math.abs(m.hit[0] - left) < slack, `the box starts at ${m.hit[0]}, the ink at ${left}`);
    assert.ok(Math.abs(m.hit[1] - right) < slack, `the box ends at ${m.hit[1]}, the ink at ${right}`);
  });
});
