// Printing through the webview's print operation into a PDF file: the pages
// chosen in the program's print dialog are the pages printed, in the system
// dialog's range, on paper of the document's own size and orientation.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Key } from "selenium-webdriver";

import { chord, launch, waitForPageLayers } from "../lib/app.js";
import { makePdf } from "../lib/pdf.js";
import { grayPage } from "../lib/poppler.js";

// Page n carries a row of n black squares, 20 points wide with 20 points
// between them, near its top: their count on a sheet says which page it is,
// however the sheet scales the page. Pages 1 to 3 are Letter, page 4 Letter
// on its side.
const pages = [1, 2, 3, 4].map((n) => {
  const [w, h] = n === 4 ? [792, 612] : [612, 792];
  const squares = Array.from({ length: n }, (_, k) => `${40 + 40 * k} ${h - 60} 20 20 re`).join(" ");
  return { w, h, ops: `0 0 0 rg ${squares} f` };
});

// Each sheet's size in points, from poppler.
function sheetSizes(path) {
  const r = spawnSync("pdfinfo", ["-f", "1", "-l", "99", path], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  return [...r.stdout.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [Number(m[1]), Number(m[2])]);
}

// The squares in the row of a sheet's topmost ink, from pdftoppm's pixels.
function squaresOn(path, sheet) {
  const { w, h, px } = grayPage(path, { page: sheet });
  const dark = (x, y) => px(x, y) < 128;
  let top = 0;
  while (top < h && !Array.from({ length: w }, (_, x) => dark(x, top)).some(Boolean)) top++;
  if (top === h) return 0;
  // Through the middle of the squares' first rows.
  const y = top + 2;
  let runs = 0;
  for (let x = 0; x < w; x++) if (dark(x, y) && (x === 0 || !dark(x - 1, y))) runs++;
  return runs;
}

describe("printing the chosen pages on the document's paper", () => {
  let app;
  let dir;
  let printed;
  let d;

  const click = (xpath) => d.findElement({ xpath }).click();
  const printCustom = async (text) => {
    if (existsSync(printed)) unlinkSync(printed);
    await chord(d, "p", Key.CONTROL);
    await click("//div[contains(@class,'print-dialog')]//button[normalize-space()='Custom']");
    await (await d.findElement({ css: ".print-ranges" })).sendKeys(text);
    await click("//button[normalize-space()='Print…']");
    await d.wait(async () => (await d.findElements({ css: ".print-dialog" })).length === 0, 60000, "the print never ended");
    await d.wait(() => existsSync(printed) && statSync(printed).size > 0, 10000, "no printed file");
  };

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-print-"));
    const file = join(dir, "letter.pdf");
    printed = join(dir, "printed.pdf");
    writeFileSync(file, makePdf(pages));
    app = await launch({ args: [`--print-to=${printed}`, file] });
    d = app.driver;
    await waitForPageLayers(d);
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("pages 2-3 of a Letter document print as two Letter sheets showing pages 2 and 3", async () => {
    await printCustom("2-3");
    const sizes = sheetSizes(printed);
    assert.equal(sizes.length, 2, `sheets: ${JSON.stringify(sizes)}`);
    for (const [w, h] of sizes) {
      assert.ok(Math.abs(w - 612) < 1 && Math.abs(h - 792) < 1, `a sheet of ${w} x ${h} points, not Letter`);
    }
    assert.deepEqual([squaresOn(printed, 1), squaresOn(printed, 2)], [2, 3], "the sheets show other pages than 2 and 3");
  });

  test("a page on its side prints on a sheet on its side", async () => {
    await printCustom("4");
    const sizes = sheetSizes(printed);
    assert.equal(sizes.length, 1, `sheets: ${JSON.stringify(sizes)}`);
    const [w, h] = sizes[0];
    assert.ok(Math.abs(w - 792) < 1 && Math.abs(h - 612) < 1, `a sheet of ${w} x ${h} points, not Letter on its side`);
    assert.equal(squaresOn(printed, 1), 4, "the sheet shows another page than 4");
  });
});
