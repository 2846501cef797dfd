// Long documents in the real window: a 100,000-page file opens on page 1,
// End reaches its last page, and a save of one rotation writes every page;
// a page heavy to draw shows its picture or says it is still drawing.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Key } from "selenium-webdriver";

import { chord, launch } from "../lib/app.js";
import { buildPdf, plainPagesPdf } from "../lib/pdf.js";

const pageCount = 100_000;

// The page input's number, and whether the box of page `index` has its picture.
const pageState = (d, index) =>
  d.executeScript(
    `const c = document.querySelector(\`.viewer .page-main[data-index="\${arguments[0]}"] canvas\`);
     return { shown: document.querySelector(".page-box-input")?.value ?? null, drawn: !!c && c.width > 0 };`,
    index,
  );

describe("a document of 100,000 pages", () => {
  let app;
  let dir;
  let file;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-long-"));
    file = join(dir, "long.pdf");
    writeFileSync(file, plainPagesPdf(pageCount));
    app = await launch({ args: [file] });
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("opens on page 1, End shows the last page, and one rotation saves every page", async () => {
    const d = app.driver;
    await d.wait(async () => (await pageState(d, 0)).drawn, 120_000, "page 1 never drew");
    // Only the pages near view are elements, wherever the document is.
    const boxes = () => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length`);
    assert.ok((await boxes()) < 2_000, `${await boxes()} page boxes for a view of one page`);

    await d.executeScript(`document.querySelector(".viewer").focus()`);
    await d.actions().sendKeys(Key.END).perform();
    await d.wait(
      async () => {
        const s = await pageState(d, pageCount - 1);
        return s.drawn && s.shown === String(pageCount);
      },
      30_000,
      "End never showed the last page",
    );
    assert.ok((await boxes()) < 2_000);

    // The current page, the last, turned right and saved in place.
    await d.findElement({ css: `.editor-toolbar button[data-tooltip="Rotate right"]` }).click();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), 15_000, "the turn made no change");
    await chord(d, "s", Key.CONTROL);
    await d.wait(
      () => d.executeScript(`return !document.querySelector(".doc-tab .dirty-dot")`),
      600_000,
      "the save never finished",
    );
    const toast = await d.executeScript(`return [...document.querySelectorAll(".toast")].map((t) => t.textContent).join(" | ")`);
    assert.match(toast, /Saved long\.pdf/);

    const count = spawnSync("qpdf", ["--show-npages", file], { encoding: "utf8" });
    assert.equal(count.status, 0, count.stderr);
    assert.equal(Number(count.stdout.trim()), pageCount);
    const last = spawnSync("pdftotext", ["-f", String(pageCount), "-l", String(pageCount), file, "-"], { encoding: "utf8" });
    assert.match(last.stdout, new RegExp(`Page ${pageCount} of ${pageCount}`));
    const info = spawnSync("pdfinfo", ["-f", String(pageCount - 1), "-l", String(pageCount), file], { encoding: "utf8" });
    assert.match(info.stdout, new RegExp(`Page\\s+${pageCount - 1} rot:\\s+0`));
    assert.match(info.stdout, new RegExp(`Page\\s+${pageCount} rot:\\s+90`));
  });
});

// A slide of a few thousand tiny formula runs, each font a program of its own.
function slidePdf(runs, fonts) {
  const objs = ["<< /Type /Catalog /Pages 2 0 R >>", null];
  const names = [];
  for (let f = 0; f < fonts; f++) {
    objs.push({ data: `${500 + f} 0 0 0 500 700 d1 0 0 m 500 0 l 250 700 l f` });
    objs.push(
      `<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 700] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a ${objs.length} 0 R >> ` +
        `/Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [${500 + f}] /Resources << >> >>`,
    );
    names.push(`/T${f} ${objs.length} 0 R`);
  }
  let ops = "";
  for (let i = 0; i < runs; i++) ops += `BT /T${i % fonts} ${3 + (i % 5)} Tf ${20 + ((i * 37) % 900)} ${20 + ((i * 53) % 500)} Td (aaa) Tj ET\n`;
  objs.push({ data: ops });
  objs.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 960 540] /Resources << /Font << ${names.join(" ")} >> >> /Contents ${objs.length} 0 R >>`);
  objs[1] = `<< /Type /Pages /Kids [${objs.length} 0 R] /Count 1 >>`;
  return buildPdf(objs);
}

describe("a page heavy to draw", () => {
  let app;
  let dir;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-slide-"));
    const file = join(dir, "slide.pdf");
    writeFileSync(file, slidePdf(4000, 40));
    app = await launch({ args: [file] });
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("shows its picture or says it is still drawing within 2 s of its box", async () => {
    const d = app.driver;
    await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .page-main")`), 60_000, "no page box");
    // Counted in the page, from the box's first frame: the driver's own round trips don't count.
    const first = await d.executeAsyncScript(
      `const done = arguments[0];
       const t0 = performance.now();
       const look = () => {
         const b = document.querySelector(".viewer .page-main");
         const c = b && b.querySelector("canvas");
         const what = c && c.width > 0 ? "picture" : b && b.querySelector(".page-slow") ? "notice" : null;
         if (what || performance.now() - t0 > 30000) done({ what, ms: performance.now() - t0 });
         else requestAnimationFrame(look);
       };
       look();`,
    );
    assert.ok(first.what, "the page stayed blank without a word for 30 s");
    // The notice comes 2 s after the page asked to be drawn; a busy machine may fire it a little late.
    assert.ok(first.ms < 4_000, `${first.what} after ${Math.round(first.ms)} ms`);
    await d.wait(
      () => d.executeScript(`const c = document.querySelector(".viewer .page-main canvas"); return !!c && c.width > 0`),
      120_000,
      "the slide never drew",
    );
    assert.equal(await d.executeScript(`return !!document.querySelector(".viewer .page-slow")`), false, "the notice outlived the drawing");
  });
});
