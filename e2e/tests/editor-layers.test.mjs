// The page layers in the real window. A real form (three forms of the test
// corpus put together, one text field given a second widget on another
// page) is filled by clicking and typing, one step is undone and the file is
// saved: pdf-lib reads the values back. Text selected across two pages is
// copied in reading order. A line of printed text is retyped: the saved
// file holds the new text on the old baseline over a cover, and the old
// text is still in it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { isDeepStrictEqual } from "node:util";
import { Key, Origin } from "selenium-webdriver";

import { clickWhenClear, launch, stableBox, windowGeometry, windowsNamed, xdotool } from "../lib/app.js";
import { corpusPath } from "../lib/corpus.js";
import { buildPdf } from "../lib/pdf.js";
import { retypeRun, startTextEditing } from "../lib/textEdit.js";

const here = dirname(fileURLToPath(import.meta.url));
const frontendModules = join(here, "..", "..", "frontend", "node_modules");
// Node 20 runs only pdf.js's legacy build.
const pdfjsUrl = pathToFileURL(join(frontendModules, "pdfjs-dist", "legacy", "build", "pdf.mjs")).href;
const pdfLibUrl = pathToFileURL(join(frontendModules, "pdf-lib", "cjs", "index.js")).href;

async function openWithPdfjs(path) {
  const pdfjs = await import(pdfjsUrl);
  return pdfjs.getDocument({ data: new Uint8Array(readFileSync(path)), isEvalSupported: false, verbosity: 0 }).promise;
}

// The widgets of every page: field name, id and export value, as the renderer names them.
async function widgetsOf(path) {
  const doc = await openWithPdfjs(path);
  try {
    const out = [];
    for (let i = 1; i <= doc.numPages; i++) {
      const page = await doc.getPage(i);
      for (const a of await page.getAnnotations()) {
        if (a.annotationType === 20 && a.fieldName) out.push({ page: i - 1, name: a.fieldName, id: a.id, buttonValue: a.buttonValue });
      }
    }
    return out;
  } finally {
    await doc.destroy();
  }
}

const toast = (d) => d.executeScript(`const t = document.querySelector(".toast"); return t ? t.textContent : null`);

// Saves with Ctrl+S; with `file`, waits for it to be written again, since an
// earlier save's message may still be showing.
async function saveWithKeys(d, file) {
  const before = file ? statSync(file).mtimeMs : 0;
  await d.executeScript(`document.activeElement?.blur()`);
  await d.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  await d.wait(async () => (await toast(d))?.startsWith("Saved ") && (!file || statSync(file).mtimeMs !== before), 30000, "no saved message");
}

// Brings a page into view, so its layers are built.
async function showPage(d, index) {
  await d.executeScript(`document.querySelectorAll(".viewer .page-main")[arguments[0]].scrollIntoView({ block: "start" })`, index);
}

// Clicks the input of a widget once its page's form layer shows it, still
// and uncovered. A layer is built again when the zoom settles, so an input
// found just before may be gone or under another for a moment.
async function clickField(d, id, css = `.viewer .form-layer [data-element-id="${id}"]`) {
  await clickWhenClear(d, css);
}

const valueOf = (d, id) =>
  d.executeScript(`return [...document.querySelectorAll('.viewer .form-layer [data-element-id="' + arguments[0] + '"]')].map((e) => e.value)`, id);

const comboName = "formulier1[0]+1.#subform[0].Vervolgkeuzelijst1[0]";
const listName = "formulier1[0]+1.#subform[0].Keuzelijst1[0]";

describe("form fields", () => {
  let app;
  let dir;
  let file;
  let widgets;
  const named = (name, buttonValue) => widgets.find((w) => w.name === name && (buttonValue === undefined || w.buttonValue === buttonValue));

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-forms-"));
    const merged = join(dir, "merged.pdf");
    execFileSync("qpdf", [
      "--empty",
      "--pages",
      corpusPath("annotation-button-widget.pdf"),
      corpusPath("annotation-choice-widget.pdf"),
      corpusPath("form_two_pages.pdf"),
      "--",
      merged,
    ]);
    // The form's first text field gets a second widget on the last page.
    const { PDFDocument } = await import(pdfLibUrl);
    const doc = await PDFDocument.load(readFileSync(merged));
    doc.getForm().getTextField("Text1").addToPage(doc.getPages()[3], { x: 300, y: 728, width: 150, height: 22 });
    file = join(dir, "form.pdf");
    writeFileSync(file, await doc.save());
    widgets = await widgetsOf(file);

    app = await launch({ args: [file] });
    const d = app.driver;
    await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .form-layer [data-element-id]")`), 30000, "no form fields");
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("a filled text field, check box, radio group, choice and a field on two pages save their values; undo goes back a step", async () => {
    const d = app.driver;
    const check = named("formulier1[0].#subform[0].Selectievakje1[0]");
    const radio = named("formulier1[0].#subform[0].LijstKeuzerondje[1]", "1");
    const combo = named(comboName);
    const list = named(listName);
    const text2 = named("Text2");
    const [text1, text1Again] = widgets.filter((w) => w.name === "Text1");
    assert.deepEqual([text1.page, text1Again.page], [2, 3], "the shared field isn't on two pages");

    // One click each shows the tick and the chosen dot (the marks the field
    // draws over its box), on the very input clicked.
    const shown = (id) =>
      d.executeScript(
        `return [...document.querySelectorAll('.viewer .form-layer [data-element-id="' + arguments[0] + '"]')].map((e) => ({
           checked: e.checked, mark: getComputedStyle(e, "::before").content }))`,
        id,
      );
    for (const [what, w] of [["check box", check], ["radio button", radio]]) {
      const field = `.viewer .form-layer [data-element-id="${w.id}"]`;
      await clickField(d, w.id);
      const clicked = await d.findElement({ css: field });
      const marked = [{ checked: true, mark: '""' }];
      await d.wait(async () => isDeepStrictEqual(await shown(w.id), marked), 10000).catch(() => {});
      assert.deepEqual(await shown(w.id), marked, `the ${what} doesn't show its mark after one click`);
      // Not a copy built again under the pointer, once the layer has settled.
      await stableBox(d, field);
      assert.equal(await d.executeScript(`return arguments[0].isConnected`, clicked), true, `the ${what} was replaced after the click`);
    }
    await showPage(d, 1);
    await clickField(d, combo.id, `.viewer .form-layer [data-element-id="${combo.id}"] option[value="Amet"]`);
    // A list box's choice by pointer and key, saved with Ctrl+S while the list still has the focus.
    // A late zoom on a busy machine builds the layer again and takes the
    // focus with the old list: then the click and the key are given again.
    for (let attempt = 0; ; attempt++) {
      await clickField(d, list.id);
      await d.actions().sendKeys(Key.END).perform();
      try {
        await d.wait(async () => (await valueOf(d, list.id)).join() === "Elit", 5000);
        break;
      } catch (err) {
        if (attempt >= 2) throw new Error("the list box didn't move to its last choice", { cause: err });
      }
    }
    // The layer is built again when the zoom settles late on a busy machine, and the old list takes the
    // focus with it: the list is given the focus until a look finds it held, and Ctrl+S counts once the
    // page saw the key arrive while the list had it. A key that came to a list already gone is given again.
    await d.executeScript(`
      window.__saveKeyAt = [];
      document.addEventListener("keydown", (e) => e.ctrlKey && e.key === "s" && window.__saveKeyAt.push(document.activeElement?.tagName), true);`);
    for (let attempt = 0; ; attempt++) {
      await d.wait(
        () =>
          d.executeScript(
            `const el = document.querySelector('.viewer .form-layer [data-element-id="' + arguments[0] + '"]');
             if (el && document.activeElement === el) return true;
             el?.focus();
             return false;`,
            list.id,
          ),
        10000,
        "the list box never took the focus back",
      );
      const before = statSync(file).mtimeMs;
      await d.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
      await d.wait(async () => (await toast(d))?.startsWith("Saved ") && statSync(file).mtimeMs !== before, 30000, "Ctrl+S in a list box saved nothing");
      const at = await d.executeScript(`return window.__saveKeyAt.at(-1) ?? null`);
      if (at === "SELECT") break;
      assert.ok(attempt < 3, `Ctrl+S kept coming to ${at}, never to the list box`);
    }
    const listed = JSON.parse(execFileSync("qpdf", ["--json", "--json-key=acroform", file], { encoding: "utf8" })).acroform.fields.find(
      (f) => f.fullname === listName,
    );
    assert.equal(listed?.value, "u:Elit", "qpdf reads another value of the list box");
    await showPage(d, 2);
    await clickField(d, text1.id);
    await d.actions().sendKeys("Shared").perform();
    // The field's other widget, on the last page, shows what was typed.
    await showPage(d, 3);
    await d.wait(async () => (await valueOf(d, text1Again.id)).join() === "Shared", 10000, "the second page's widget stayed stale");
    // Another field between, so the next typing is an undo step of its own.
    await clickField(d, text2.id);
    await d.actions().sendKeys("Jane Doe").perform();

    // Typed on the other page, it shows on the first one.
    await clickField(d, text1Again.id);
    await d.actions().keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).sendKeys("Both pages").perform();
    await d.wait(async () => (await valueOf(d, text1.id)).join() === "Both pages", 10000, "the first page's widget stayed stale");

    // Undo the last typing: both widgets go back. Keys that came slower than the
    // merge window are steps of their own, so undo until the typing is gone.
    await d.executeScript(`document.activeElement?.blur()`);
    for (let i = 0; i < 12 && (await valueOf(d, text1Again.id)).join() !== "Shared"; i++) {
      const was = (await valueOf(d, text1Again.id)).join();
      await d.actions().keyDown(Key.CONTROL).sendKeys("z").keyUp(Key.CONTROL).perform();
      await d.wait(async () => (await valueOf(d, text1Again.id)).join() !== was, 10000, "undo didn't reach the second page");
    }
    assert.deepEqual(await valueOf(d, text1Again.id), ["Shared"]);
    await showPage(d, 2);
    await d.wait(async () => (await valueOf(d, text1.id)).join() === "Shared", 10000, "undo didn't reach the first page");

    await saveWithKeys(d, file);
    const { PDFDocument } = await import(pdfLibUrl);
    const form = (await PDFDocument.load(readFileSync(file))).getForm();
    assert.equal(form.getCheckBox(check.name).isChecked(), true);
    assert.equal(form.getRadioGroup(radio.name).getSelected(), "1");
    assert.deepEqual(form.getDropdown(combo.name).getSelected(), ["Amet"]);
    // Still the list box's choice after a second save.
    assert.deepEqual(form.getOptionList(listName).getSelected(), ["Elit"]);
    assert.equal(form.getTextField("Text2").getText(), "Jane Doe");
    assert.equal(form.getTextField("Text1").getText(), "Shared");
  });
});

// A page of printed text in Helvetica: one line to retype.
const W = 400;
const H = 300;
const baseline = 100;
function printedLine(text) {
  return buildPdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${W} ${H}] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>`,
    { data: `BT /F1 18 Tf 50 ${H - baseline} Td (${text}) Tj ET` },
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ]);
}

async function textItems(path) {
  const doc = await openWithPdfjs(path);
  try {
    const content = await (await doc.getPage(1)).getTextContent();
    return content.items
      .filter((i) => typeof i.str === "string" && i.str.trim() !== "")
      .map((i) => ({ text: i.str, x: i.transform[4], baseline: H - i.transform[5], width: i.width }));
  } finally {
    await doc.destroy();
  }
}

// Grey levels of the page drawn at 72 dpi by a peer renderer, one byte per point.
function grayPage(path) {
  const pgm = execFileSync("pdftoppm", ["-r", "72", "-gray", "-singlefile", path]);
  // "P5\n<w> <h>\n255\n" then the pixels.
  const header = pgm.subarray(0, 32).toString("latin1").match(/^P5\s+(\d+)\s+(\d+)\s+255\s/);
  assert.ok(header, "not a PGM picture");
  return { w: Number(header[1]), pixels: pgm.subarray(header[0].length) };
}

function darkestIn(page, x0, y0, x1, y1) {
  let min = 255;
  for (let y = Math.floor(y0); y < Math.ceil(y1); y++)
    for (let x = Math.floor(x0); x < Math.ceil(x1); x++) min = Math.min(min, page.pixels[y * page.w + x]);
  return min;
}

describe("page text", () => {
  let app;
  let dir;
  let pages;
  let total;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-text-layers-"));
    pages = join(dir, "pages.pdf");
    copyFileSync(corpusPath("doc_1_3_pages.pdf"), pages);
    total = join(dir, "total.pdf");
    writeFileSync(total, printedLine("Total: 17 units"));
    app = await launch({ args: [pages, total] });
    const d = app.driver;
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".doc-tab").length === 2`), 30000, "the files didn't open");
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  const openTab = async (d, path) => {
    await (await d.findElement({ css: `.doc-tab[data-tooltip^="${path}"]` })).click();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .textLayer span")`), 30000, "no text layer");
  };

  test("text selected across two pages is copied in reading order", async () => {
    const d = app.driver;
    await openTab(d, pages);
    // Two pages side by side, both whole in the view.
    await (await d.findElement({ css: `.editor-toolbar button[data-tooltip="Page layout, night reading, presentation"]` })).click();
    await (await d.findElement({ xpath: `//div[contains(@class,"context-menu")]//button[.//span[text()="Two pages"]]` })).click();
    await (await d.findElement({ css: `.editor-toolbar button[data-tooltip="Fit page (Ctrl+2)"]` })).click();
    await d.wait(
      () => d.executeScript(`const b = document.querySelectorAll(".viewer .page-main"); return b.length === 3 && [0, 1].every((i) => b[i].querySelector(".textLayer span"))`),
      20000,
      "the pages' text never came",
    );
    const [from, to] = await d.executeScript(`
      const spans = [0, 1].map((i) => [...document.querySelectorAll(".viewer .page-main")[i].querySelectorAll(".textLayer span")].find((s) => s.textContent.trim()));
      const a = spans[0].getBoundingClientRect();
      const b = spans[1].getBoundingClientRect();
      return [[a.left + 1, a.top + a.height / 2], [b.right - 1, b.top + b.height / 2]].map((p) => p.map(Math.round));`);
    await d
      .actions({ async: true })
      .move({ x: from[0], y: from[1], origin: Origin.VIEWPORT })
      .press()
      .move({ x: Math.round((from[0] + to[0]) / 2), y: to[1], origin: Origin.VIEWPORT })
      .move({ x: to[0], y: to[1], origin: Origin.VIEWPORT })
      .release()
      .perform();
    await d.actions().keyDown(Key.CONTROL).sendKeys("c").keyUp(Key.CONTROL).perform();

    // What the clipboard holds, pasted into a text area of our own.
    await d.executeScript(`const t = document.createElement("textarea"); t.id = "paste-probe"; document.body.append(t); t.focus();`);
    await d.actions().keyDown(Key.CONTROL).sendKeys("v").keyUp(Key.CONTROL).perform();
    const pasted = await d.executeScript(`const t = document.getElementById("paste-probe"); const v = t.value; t.remove(); return v;`);
    assert.equal(pasted, "Document 1:Page 1\nDocument 1:Page 2");
  });

  test("a retyped line saves on the old baseline over a cover, and the old text stays in the file", async () => {
    const d = app.driver;
    await openTab(d, total);
    const before = grayPage(total);
    const [old] = await textItems(total);
    assert.equal(old.text, "Total: 17 units");

    await startTextEditing(d);
    await retypeRun(d, "Total: 42");
    assert.ok(await d.executeScript(`return !!document.querySelector(".doc-tab.active .dirty-dot")`), "the edit left no change");

    await saveWithKeys(d);
    const items = await textItems(total);
    const retyped = items.find((i) => i.text === "Total: 42");
    assert.ok(retyped, `no new text in ${JSON.stringify(items)}`);
    assert.ok(Math.abs(retyped.baseline - baseline) < 0.5, `new text at baseline ${retyped.baseline}`);
    assert.ok(Math.abs(retyped.x - old.x) < 0.5, `new text at x ${retyped.x}`);
    assert.ok(items.some((i) => i.text === "Total: 17 units"), "the old text is gone from the file");

    // Where " units" was printed, the saved page shows only the cover.
    const after = grayPage(total);
    const box = [retyped.x + retyped.width + 4, baseline - 12, old.x + old.width, baseline + 2];
    assert.ok(darkestIn(before, ...box) < 100, "the original shows no ink there");
    assert.ok(darkestIn(after, ...box) > 240, "the old words show through the cover");
  });
});

describe("a drop-down and an editable combo box by the real pointer and keys", () => {
  let app;
  let dir;
  let file;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-combo-"));
    file = join(dir, "choices.pdf");
    const field = (name, flags, rect, opts, value) =>
      `<< /Type /Annot /Subtype /Widget /FT /Ch /Ff ${flags} /T (${name}) /Rect [${rect}] /P 3 0 R /F 4 /Opt [${opts.map((o) => `(${o})`).join(" ")}] /V (${value}) /DA (/Helv 12 Tf 0 g) /MK << /BC [0 0 0] >> >>`;
    writeFileSync(
      file,
      buildPdf([
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R] /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R /Annots [5 0 R 6 0 R] >>",
        { data: "0.9 0.9 0.9 rg 10 10 30 30 re f" },
        // A plain drop-down, then one that also takes a value of one's own.
        field("colour", 1 << 17, "50 200 200 222", ["Red", "Green", "Blue"], "Red"),
        field("city", (1 << 17) | (1 << 18), "50 150 200 172", ["Paris", "Rome"], "Paris"),
      ]),
    );
    app = await launch({ args: [file] });
    const d = app.driver;
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .form-layer [data-element-id]").length === 2`), 30000, "no fields");
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("the drop-down opens under a click and takes the choice clicked; the combo box takes typing; the file keeps both", async () => {
    const d = app.driver;
    const shown = () => xdotool("search", "--onlyvisible", "--class", ".*").stdout.trim().split("\n").filter(Boolean);
    const [main] = windowsNamed("Vornelo PDF");
    const win = windowGeometry(main);
    // The page's pixels to the screen's: the window's client area ends at its bottom.
    const toScreen = async (css) => {
      const [x, y, innerHeight] = await d.executeScript(
        `const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, innerHeight]`,
        css,
      );
      return { x: Math.round(win.x + x), y: Math.round(win.y + win.height - innerHeight + y) };
    };
    const colour = `.viewer .form-layer select[name="colour"]`;
    await d.wait(() => d.executeScript(`return !!document.querySelector(arguments[0])`, colour), 10000, "the drop-down is no list");
    const before = new Set(shown());
    const at = await toScreen(colour);
    xdotool("mousemove", "--sync", String(at.x), String(at.y));
    xdotool("click", "1");
    // Its choices open in a window of their own, below or over the field.
    let menu = null;
    await d.wait(
      async () => {
        menu = shown()
          .filter((w) => !before.has(w))
          .map((w) => windowGeometry(w))
          .find((g) => g.height > 30 && g.width > 50 && g.width < win.width);
        return !!menu;
      },
      10000,
      "the drop-down's choices never opened",
    );
    // Three rows: the middle one is "Green".
    xdotool("mousemove", "--sync", String(menu.x + Math.round(menu.width / 2)), String(menu.y + Math.round(menu.height / 2)));
    xdotool("click", "1");
    await d.wait(() => d.executeScript(`return document.querySelector(arguments[0]).value`, colour).then((v) => v === "Green"), 10000, "the click chose nothing");

    const city = `.viewer .form-layer [data-element-id][list]`;
    await d.wait(() => d.executeScript(`return !!document.querySelector(arguments[0])`, city), 10000, "the editable combo box takes no typing");
    await d.findElement({ css: city }).click();
    await d.actions().keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).sendKeys("Lyon").perform();
    await d.wait(() => d.executeScript(`return document.querySelector(arguments[0]).value`, city).then((v) => v === "Lyon"), 10000, "the typing didn't reach the combo box");

    await d.executeScript(`document.activeElement?.blur()`);
    await d.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
    await d.wait(async () => (await toast(d))?.startsWith("Saved choices.pdf"), 30000, "no saved message");
    const fields = JSON.parse(execFileSync("qpdf", ["--json", "--json-key=acroform", file], { encoding: "utf8" })).acroform.fields;
    const value = (name) => fields.find((f) => f.fullname === name)?.value;
    assert.deepEqual([value("colour"), value("city")], ["u:Green", "u:Lyon"]);
  });
});
