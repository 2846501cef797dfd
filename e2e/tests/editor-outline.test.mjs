// Bookmarks in the real window: the panel lists a PDF's outline, an entry
// takes the viewer to its page, and one without a target can't be picked.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch } from "../lib/app.js";
import { buildPdf } from "../lib/pdf.js";

const W = 300;
const H = 400;

// Three pages, each with a blue square at its top left and its name in blue;
// bookmarks "One", "Three" (at the top of page 3) and "Nowhere" (no target).
function bookmarkedPdf() {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>",
    null,
    null,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  const pages = [];
  for (const name of ["First", "Second", "Third"]) {
    objects.push({ data: `0 0 1 rg 20 ${H - 120} 100 100 re f BT /F1 20 Tf 20 ${H / 2} Td (${name}) Tj ET` });
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${W} ${H}] /Resources << /Font << /F1 4 0 R >> >> /Contents ${objects.length} 0 R >>`,
    );
    pages.push(objects.length);
  }
  objects[1] = `<< /Type /Pages /Kids [${pages.map((p) => `${p} 0 R`).join(" ")}] /Count 3 >>`;
  const first = objects.length + 1;
  const items = [
    { title: "One", dest: `[${pages[0]} 0 R /XYZ 0 ${H} 0]` },
    { title: "Three", dest: `[${pages[2]} 0 R /XYZ 0 ${H} 0]` },
    { title: "Nowhere", dest: null },
  ];
  items.forEach((it, i) => {
    const n = first + i;
    const links = [i > 0 ? `/Prev ${n - 1} 0 R` : "", i < items.length - 1 ? `/Next ${n + 1} 0 R` : ""].join(" ");
    objects.push(`<< /Title (${it.title}) /Parent 3 0 R ${links} ${it.dest ? `/Dest ${it.dest}` : ""} >>`);
  });
  objects[2] = `<< /Type /Outlines /First ${first} 0 R /Last ${first + items.length - 1} 0 R /Count ${items.length} >>`;
  return buildPdf(objects);
}

const pageCount = (d) => d.executeScript(`return document.querySelector(".page-box-input").value`);

describe("bookmarks", () => {
  let app;
  let dir;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-outline-"));
    const file = join(dir, "book.pdf");
    writeFileSync(file, bookmarkedPdf());
    app = await launch({ args: [file] });
    const d = app.driver;
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 3`), 30000, "no pages");
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("a bookmark takes the viewer to its page; one without a target can't be picked", async () => {
    const d = app.driver;
    await d.findElement({ css: ".rail-tab:nth-child(2)" }).click();
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".outline-title").length === 3`), 10000, "no bookmarks");
    assert.deepEqual(
      await d.executeScript(`return [...document.querySelectorAll(".outline-title")].map((b) => [b.textContent, b.disabled])`),
      [
        ["One", false],
        ["Three", false],
        ["Nowhere", true],
      ],
    );
    assert.equal(await pageCount(d), "1");
    await d.findElement({ xpath: "//button[contains(@class,'outline-title') and text()='Three']" }).click();
    await d.wait(async () => (await pageCount(d)) === "3", 10000, "the bookmark led nowhere");
    await d.findElement({ css: ".rail-tab:nth-child(1)" }).click();
  });
});
