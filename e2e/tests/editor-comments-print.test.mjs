// Comments, stamps and printing in the real window: a note pinned with its
// comment and a stamp picked from the side panel are saved as a Text
// annotation and a drawn stamp; pages "1,1" printed without the added
// objects, through the webview's print operation into a PDF file, give two
// sheets that show the page and not the rectangle drawn on it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Key, Origin } from "selenium-webdriver";

import { chord, launch } from "../lib/app.js";
import { makePdf } from "../lib/pdf.js";

const W = 300;
const H = 300;
// A black square at the page's top left, 20 points in.
const pagePdf = () => makePdf([{ w: W, h: H, ops: "0 0 0 rg 20 240 40 40 re f" }]);

function qpdfJson(path) {
  const r = spawnSync("qpdf", ["--json=2", "--json-stream-data=inline", "--decode-level=generalized", path], {
    encoding: "utf8",
    maxBuffer: 64 << 20,
  });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

// The grey levels of a printed sheet rendered at 72 dpi.
function sheetPixels(path, pageNo) {
  const r = spawnSync("pdftoppm", ["-r", "72", "-gray", "-f", String(pageNo), "-l", String(pageNo), path], { maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, String(r.stderr));
  // Binary PGM: "P5\n<w> <h>\n255\n" and the bytes.
  const head = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(r.stdout.subarray(0, 40).toString("latin1"));
  assert.ok(head, "not a PGM");
  const w = Number(head[1]);
  const h = Number(head[2]);
  const data = r.stdout.subarray(head[0].length);
  return { w, h, px: (x, y) => data[y * w + x] };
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

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-comments-"));
    file = join(dir, "notes.pdf");
    printed = join(dir, "printed.pdf");
    writeFileSync(file, pagePdf());
    app = await launch({ args: [`--print-to=${printed}`, file] });
    d = app.driver;
    await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .page-main .ov-root")`), 30000, "no page layers");
    await d.findElement({ css: `.editor-toolbar button[data-tooltip="Fit page (Ctrl+2)"]` }).click();
    await d.sleep(300);
    page = await d.executeScript(
      `const r = document.querySelector(".viewer .page-main").getBoundingClientRect();
       return { left: r.left, top: r.top, k: r.width / arguments[0] };`,
      W,
    );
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
    await d.findElement({ css: ".side-panel [role=tab]:nth-child(2)" }).click();
    assert.equal(await d.findElement({ css: ".side-panel [role=tab]:nth-child(2)" }).getText(), "Comments (1)");
    assert.match(await d.findElement({ css: ".comment-card .comment-body" }).getText(), /^Please check the figures$/);
    await d.findElement({ css: ".side-panel [role=tab]:nth-child(1)" }).click();

    await d.findElement({ css: "button[data-tool=stamp]" }).click();
    await click("//div[contains(@class,'stamp-picker')]//button[contains(@class,'stamp-chip') and normalize-space()='PAID']");
    await d.actions().move(at({ x: 150, y: 200 })).press().release().perform();
    await d.wait(async () => (await count("stamp")) === 1, 10000, "no stamp");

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

  test("pages 1,1 print as two sheets, without the rectangle drawn on the page", async () => {
    await d.findElement({ css: "button[data-tool=shape]" }).click();
    await d.actions().move(at({ x: 100, y: 120 })).press().move(at({ x: 150, y: 150 })).move(at({ x: 200, y: 180 })).release().perform();
    await d.wait(async () => (await count("rect")) === 1, 10000, "no rectangle");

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
      // The dark pixels of the sheet are the page's square alone: filled and
      // square. The rectangle, the note or the stamp printed too would widen
      // their bounds far past it.
      const sheet = sheetPixels(printed, n);
      let box = null;
      let dark = 0;
      for (let y = 0; y < sheet.h; y++) {
        for (let x = 0; x < sheet.w; x++) {
          if (sheet.px(x, y) >= 100) continue;
          dark += 1;
          box = box ? { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) } : { x0: x, y0: y, x1: x, y1: y };
        }
      }
      assert.ok(box, `sheet ${n} shows no page`);
      const w = box.x1 - box.x0 + 1;
      const h = box.y1 - box.y0 + 1;
      assert.ok(w > 10 && Math.abs(w - h) <= 2, `sheet ${n}: dark area ${w} x ${h}`);
      assert.ok(dark >= 0.9 * w * h, `sheet ${n}: ${dark} dark pixels in ${w} x ${h}`);
    }
    // The document itself kept its rectangle.
    assert.equal(await count("rect"), 1);
    assert.ok(readFileSync(printed).subarray(0, 5).toString("latin1") === "%PDF-");
  });
});
