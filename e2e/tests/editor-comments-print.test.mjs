// Comments, stamps and printing in the real window: a note pinned with its
// comment and a stamp picked from the side panel are saved as a Text
// annotation and a drawn stamp, and a click on the note's card in the
// comments list flashes the note on the page. The page's own line of text
// is retyped and page numbers are added; pages "1,1" printed without the
// added objects, through the webview's print operation into a PDF file, give
// two sheets that show the page with its retyped text and its page number,
// and not the rectangle drawn on it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Key, Origin } from "selenium-webdriver";

import { chord, fitPage, launch, waitForPageLayers } from "../lib/app.js";
import { buildPdf } from "../lib/pdf.js";
import { grayPage } from "../lib/poppler.js";
import { retypeRun, startTextEditing } from "../lib/textEdit.js";

const W = 300;
const H = 300;
// A black square at the page's top left, 20 points in, and below it a line
// of printed text to retype (baseline 90 points from the top).
const pagePdf = () =>
  buildPdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${W} ${H}] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>`,
    { data: `0 0 0 rg 20 240 40 40 re f BT /F1 14 Tf 20 ${H - 90} Td (Total: 17) Tj ET` },
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ]);

function qpdfJson(path) {
  const r = spawnSync("qpdf", ["--json=2", "--json-stream-data=inline", "--decode-level=generalized", path], {
    encoding: "utf8",
    maxBuffer: 64 << 20,
  });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

describe("comments, stamps and printing", () => {
  let app;
  let dir;
  let file;
  let printed;
  let d;
  let page;

  const at = (p) => ({ x: Math.round(page.left + p.x * page.k), y: Math.round(page.top + p.y * page.k), origin: Origin.VIEWPORT });
  const count = (kind) => d.executeScript(`return document.querySelectorAll(".viewer .ov-obj.kind-" + arguments[0]).length`, kind);
  const click = (xpath) => d.findElement({ xpath }).click();
  const key = (k, ...mods) => chord(d, k, ...mods);
  // Where the page stands on screen now: a fitted page follows the panels' widths.
  const measure = async () => {
    page = await d.executeScript(
      `const r = document.querySelector(".viewer .page-main").getBoundingClientRect();
       return { left: r.left, top: r.top, k: r.width / arguments[0] };`,
      W,
    );
  };
  // Where an element stands on the first page, in points from its top left;
  // `text` picks the element of that text among those the selector finds.
  const boxOf = (css, text = null) =>
    d.executeScript(
      `const p = document.querySelector(".viewer .page-main").getBoundingClientRect();
       const el = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent === arguments[1]);
       const r = el.getBoundingClientRect();
       const k = p.width / arguments[2];
       return { x0: (r.left - p.left) / k, y0: (r.top - p.top) / k, x1: (r.right - p.left) / k, y1: (r.bottom - p.top) / k };`,
      css,
      text,
      W,
    );

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-comments-"));
    file = join(dir, "notes.pdf");
    printed = join(dir, "printed.pdf");
    writeFileSync(file, pagePdf());
    app = await launch({ args: [`--print-to=${printed}`, file] });
    d = app.driver;
    await waitForPageLayers(d);
    await fitPage(d);
    await measure();
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("a note with its comment and a stamp are saved into the file", async () => {
    await d.findElement({ css: "button[data-tool=note]" }).click();
    await d.actions().move(at({ x: 200, y: 100 })).press().release().perform();
    const area = await d.wait(async () => (await d.findElements({ css: ".comment-pop textarea" }))[0], 10000, "no comment popup");
    await area.sendKeys("Please check the figures");
    await click("//div[contains(@class,'comment-pop')]//button[normalize-space()='Close']");
    assert.equal(await count("note"), 1);

    await d.findElement({ css: "button[data-tool=stamp]" }).click();
    await click("//div[contains(@class,'stamp-picker')]//button[contains(@class,'stamp-chip') and normalize-space()='PAID']");
    await measure();
    await d.actions().move(at({ x: 150, y: 200 })).press().release().perform();
    await d.wait(async () => (await count("stamp")) === 1, 10000, "no stamp");

    await d.findElement({ css: ".side-panel [role=tab]:nth-child(2)" }).click();
    assert.equal(await d.findElement({ css: ".side-panel [role=tab]:nth-child(2)" }).getText(), "Comments (1)");
    assert.match(await d.findElement({ css: ".comment-card .comment-body" }).getText(), /^Please check the figures$/);
    // The card's click flashes its note, and only it, for a moment. Every
    // object that ever shows the flash is noted, so a slow round trip can't miss it.
    await d.executeScript(`
      window.__flashed = new Set();
      const note = () => document.querySelectorAll(".viewer .ov-obj.ov-flash").forEach((e) => window.__flashed.add(e.dataset.id));
      window.__flashWatch = new MutationObserver(note);
      window.__flashWatch.observe(document.querySelector(".viewer"), { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });`);
    const noteId = await d.executeScript(`return document.querySelector(".viewer .ov-obj.kind-note").dataset.id`);
    await d.findElement({ css: ".comment-card" }).click();
    await d.wait(() => d.executeScript(`return window.__flashed.size > 0`), 5000, "the jump flashed nothing");
    await d.wait(() => d.executeScript(`return !document.querySelector(".viewer .ov-obj.ov-flash")`), 5000, "the flash never ended");
    assert.deepEqual(await d.executeScript(`window.__flashWatch.disconnect(); return [...window.__flashed]`), [noteId]);
    await click("//div[contains(@class,'comment-pop')]//button[normalize-space()='Close']");
    await d.findElement({ css: ".side-panel [role=tab]:nth-child(1)" }).click();

    await key("s", Key.CONTROL);
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".toast"); return !!t && t.textContent.startsWith("Saved notes.pdf")`),
      30000,
      "no saved message",
    );

    const json = qpdfJson(file);
    const objects = json.qpdf[1];
    const pageObj = objects[`obj:${json.pages[0].object}`].value;
    const annots = (pageObj["/Annots"] ?? []).map((ref) => objects[`obj:${ref}`].value);
    const notes = annots.filter((a) => a["/Subtype"] === "/Text");
    assert.equal(notes.length, 1, JSON.stringify(annots));
    assert.equal(notes[0]["/Contents"], "u:Please check the figures");
    // Pinned where it was clicked: its top-left corner, y up from the page's bottom.
    const [x0, , , y1] = notes[0]["/Rect"];
    assert.ok(Math.abs(x0 - 200) < 12 && Math.abs(y1 - (H - 100)) < 12, `note at ${notes[0]["/Rect"]}`);
    // The stamp is drawn into the page: its label, in the stamp's font, in one of the page's streams.
    const contents = [pageObj["/Contents"]].flat().map((ref) => Buffer.from(objects[`obj:${ref}`].stream.data, "base64").toString("latin1"));
    const label = Buffer.from("PAID", "latin1").toString("hex");
    assert.ok(
      contents.some((c) => c.includes("(PAID)") || c.toLowerCase().includes(`<${label}>`)),
      "the stamp's label is not on the page",
    );
  });

  test("pages 1,1 print as two sheets with the retyped text and the page number, without the rectangle drawn on the page", async () => {
    // The page's own line is retyped longer: the new words stand where the page had no ink.
    await startTextEditing(d);
    const oldLine = await boxOf(".viewer .te-run");
    await retypeRun(d, "Total: 17 units paid");
    const newLine = await boxOf(".viewer .te-cover");
    assert.ok(newLine.x1 > oldLine.x1 + 30, `the retyped line ends at ${newLine.x1}, the old one at ${oldLine.x1}`);

    // Page numbers from the Document menu, with the dialog's defaults.
    await d.findElement({ css: `.editor-toolbar button[data-tooltip="Page numbers, watermark, properties, OCR, clean-up"]` }).click();
    await click(`//div[contains(@class,"context-menu")]//button[contains(@class,"context-item") and starts-with(normalize-space(),"Page numbers & watermark")]`);
    await d.findElement({ css: `.modal-backdrop .deco-row[data-row="number"] .switch` }).click();
    await click(`//div[contains(@class,"modal-backdrop")]//button[normalize-space()="Apply"]`);
    await d.wait(async () => (await d.findElements({ css: ".modal-backdrop" })).length === 0, 10000, "the dialog stayed open");
    await d.wait(
      () => d.executeScript(`return [...document.querySelectorAll(".viewer .deco-layer text")].some((t) => t.textContent === "Page 1 of 1")`),
      10000,
      "no page number on the page",
    );
    const number = await boxOf(".viewer .deco-layer text", "Page 1 of 1");

    await d.findElement({ css: "button[data-tool=shape]" }).click();
    await measure();
    await d.actions().move(at({ x: 100, y: 120 })).press().move(at({ x: 150, y: 150 })).move(at({ x: 200, y: 180 })).release().perform();
    await d.wait(async () => (await count("rect")) === 1, 10000, "no rectangle");
    const rect = await boxOf(".viewer .ov-obj.kind-rect");

    await key("p", Key.CONTROL);
    await click("//div[contains(@class,'print-dialog')]//button[normalize-space()='Custom']");
    const ranges = await d.findElement({ css: ".print-ranges" });
    await ranges.sendKeys("1,1");
    await d.findElement({ xpath: "//label[contains(normalize-space(),'Include added text')]/input" }).click();
    await click("//button[normalize-space()='Print…']");
    // The dialog closes once the print operation is over.
    await d.wait(async () => (await d.findElements({ css: ".print-dialog" })).length === 0, 60000, "the print never ended");
    await d.wait(() => existsSync(printed) && statSync(printed).size > 0, 10000, "no printed file");
    assert.equal(await d.executeScript(`return document.getElementById("print-root")`), null);

    const json = qpdfJson(printed);
    assert.equal(json.pages.length, 2);
    for (const n of [1, 2]) {
      const sheet = grayPage(printed, { page: n });
      const inked = (x, y) => sheet.px(x, y) < 160;
      // The page's square is the topmost ink of the sheet: it places the page
      // on the paper (its corner) and gives the scale (its width over 40 points).
      const rowInked = (y) => Array.from({ length: sheet.w }, (_, x) => x).some((x) => inked(x, y));
      let top = 0;
      while (top < sheet.h && !rowInked(top)) top++;
      assert.ok(top < sheet.h, `sheet ${n} shows no page`);
      let left = 0;
      while (!inked(left, top)) left++;
      let right = left;
      while (right + 1 < sheet.w && inked(right + 1, top)) right++;
      let bottom = top;
      while (bottom + 1 < sheet.h && inked(left + 1, bottom + 1)) bottom++;
      const w = right - left + 1;
      const h = bottom - top + 1;
      assert.ok(w > 10 && Math.abs(w - h) <= 2, `sheet ${n}: square ${w} x ${h}`);
      const k = w / 40;
      // A box in page points (from the top left) as sheet pixels, grown by `pad` pixels.
      const onSheet = (b, pad = 0) => ({
        x0: Math.floor(left + (b.x0 - 20) * k) - pad,
        y0: Math.floor(top + (b.y0 - 20) * k) - pad,
        x1: Math.ceil(left + (b.x1 - 20) * k) + pad,
        y1: Math.ceil(top + (b.y1 - 20) * k) + pad,
      });
      const inkIn = (r) => {
        let dark = 0;
        for (let y = Math.max(0, r.y0); y < Math.min(sheet.h, r.y1); y++) for (let x = Math.max(0, r.x0); x < Math.min(sheet.w, r.x1); x++) if (inked(x, y)) dark++;
        return dark;
      };
      const square = { x0: left, y0: top, x1: right + 1, y1: bottom + 1 };
      assert.ok(inkIn(square) >= 0.9 * w * h, `sheet ${n}: ${inkIn(square)} dark pixels in the ${w} x ${h} square`);
      // The retyped words past the end of the old line, and the page number.
      const newWords = onSheet({ x0: oldLine.x1 + 4, y0: newLine.y0, x1: newLine.x1, y1: newLine.y1 });
      assert.ok(inkIn(newWords) > 20, `sheet ${n}: the retyped words are missing (${inkIn(newWords)} dark pixels)`);
      const numberBox = onSheet(number, 2);
      assert.ok(inkIn(numberBox) > 20, `sheet ${n}: the page number is missing (${inkIn(numberBox)} dark pixels)`);
      assert.equal(inkIn(onSheet(rect, 2)), 0, `sheet ${n}: the rectangle printed`);
      // No ink anywhere else: the rectangle, the note or the stamp printed too would leave some.
      const allowed = [square, onSheet(newLine, 3), numberBox];
      const stray = [];
      for (let y = 0; y < sheet.h; y++) {
        for (let x = 0; x < sheet.w; x++) {
          if (inked(x, y) && !allowed.some((r) => x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1)) stray.push([x, y]);
        }
      }
      assert.equal(stray.length, 0, `sheet ${n}: ink outside the page's own content, first at ${stray[0]}, last at ${stray.at(-1)}`);
    }
    // The document itself kept its rectangle.
    assert.equal(await count("rect"), 1);
    assert.ok(readFileSync(printed).subarray(0, 5).toString("latin1") === "%PDF-");
  });
});
