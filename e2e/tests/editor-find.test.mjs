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
import { labelledPdf } from "../lib/pdf.js";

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
