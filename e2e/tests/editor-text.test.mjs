// Text boxes in the real window: one is added, typed on two lines, given a
// font and a size and saved; the saved PDF holds its lines where the screen
// showed them, in that font. A second box still being typed when its tab is
// closed counts as a change: the question comes, and its Save writes it; so
// does one typed when a later launch brings another file forward, and one
// whose page scrolls so far away that its layers go.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Key, Origin } from "selenium-webdriver";

import { exe, launch, launchWithPdf, programEnv, waitForPageLayers } from "../lib/app.js";
import { makePdf } from "../lib/pdf.js";
import { retypeRun, startTextEditing } from "../lib/textEdit.js";

const here = dirname(fileURLToPath(import.meta.url));
// Node 20 runs only pdf.js's legacy build.
const pdfjsPath = join(here, "..", "..", "frontend", "node_modules", "pdfjs-dist", "legacy", "build", "pdf.mjs");

const W = 400;
const H = 500;

// Non-empty text items of page 1: text, x and baseline from the top (points), size.
async function savedText(path) {
  const pdfjs = await import(pathToFileURL(pdfjsPath).href);
  const doc = await pdfjs.getDocument({ data: new Uint8Array(readFileSync(path)), isEvalSupported: false }).promise;
  try {
    const page = await doc.getPage(1);
    const content = await page.getTextContent();
    return content.items
      .filter((i) => typeof i.str === "string" && i.str.trim() !== "")
      .map((i) => ({ text: i.str, x: i.transform[4], baseline: H - i.transform[5], size: Math.hypot(i.transform[0], i.transform[1]) }));
  } finally {
    await doc.destroy();
  }
}

// The base font names of every font object in the file.
function fontNames(path) {
  const r = spawnSync("qpdf", ["--json=2", "--json-key=qpdf", path], { encoding: "utf8", maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, r.stderr);
  const objects = JSON.parse(r.stdout).qpdf[1];
  return Object.values(objects).flatMap((o) => {
    const v = o.value;
    return v && v["/Type"] === "/Font" && v["/BaseFont"] ? [v["/BaseFont"]] : [];
  });
}

// The drawn lines of every text box on screen, in page points: box origin plus line position.
const screenLines = (d) =>
  d.executeScript(`
    return [...document.querySelectorAll(".viewer .ov-obj.kind-text")].map((box) => {
      const svg = box.querySelector("svg.ov-textsvg");
      const vb = svg.viewBox.baseVal;
      const k = box.getBoundingClientRect().width / vb.width;
      const left = parseFloat(box.style.left) / k;
      const top = parseFloat(box.style.top) / k;
      return [...svg.querySelectorAll("text")].map((t) => ({
        text: t.textContent,
        x: left + Number(t.getAttribute("x")),
        baseline: top + Number(t.getAttribute("y")),
        size: Number(svg.querySelector("g").getAttribute("font-size")),
      }));
    });`);

async function clickPage(d, fx, fy) {
  await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .ov-root.creating.tool-text")`), 10000, "no text tool on the page");
  // The point is scrolled to the middle of the view first.
  const [x, y] = await d.executeScript(
    `const v = document.querySelector(".viewer");
     const at = () => { const r = document.querySelector(".viewer .page-main").getBoundingClientRect();
       return [r.left + r.width * arguments[0], r.top + r.height * arguments[1]]; };
     const vr = v.getBoundingClientRect();
     v.scrollTop += at()[1] - (vr.top + vr.height / 2);
     v.scrollLeft += at()[0] - (vr.left + vr.width / 2);
     return at().map(Math.round);`,
    fx,
    fy,
  );
  // A box still open from before may hold the focus until the press is handled,
  // or take it back late after a tab switch: the typing waits for the new,
  // still empty box's own field.
  await d.executeScript(`window.__editBefore = document.activeElement`);
  await d.actions({ async: true }).move({ x, y, origin: Origin.VIEWPORT }).press().release().perform();
  await d.wait(
    () =>
      d.executeScript(
        `const a = document.activeElement; return !!a && a !== window.__editBefore && a.matches("textarea.ov-edit") && a.value === ""`,
      ),
    10000,
    "no text box took the typing",
  );
}

// A real click of the pointer on the element's middle.
async function click(d, selector) {
  const el = await d.findElement({ css: selector });
  await el.click();
  return true;
}

const toast = (d) => d.executeScript(`const t = document.querySelector(".toast"); return t ? t.textContent : null`);

function near(actual, expected, what) {
  assert.ok(Math.abs(actual - expected) < 0.6, `${what}: ${actual} is not ${expected}`);
}

describe("text boxes", () => {
  let opened;
  let app;
  let dir;
  let file;

  before(async () => {
    opened = await launchWithPdf("letter.pdf", { w: W, h: H, ops: "0.9 0.9 0.9 rg 0 0 10 10 re f" });
    ({ app, dir, file } = opened);
  });
  after(async () => opened?.close());

  test("a box typed on two lines in Lora 18 saves its lines where the screen shows them", async () => {
    const d = app.driver;
    assert.ok(await click(d, "button[data-tool=text]"), "no Text tool button");
    await clickPage(d, 0.2, 0.2);
    await d.actions().sendKeys("First line", Key.ENTER, "and a second").perform();

    // Font and size change while the box is still being typed.
    assert.ok(await click(d, ".text-controls button[title=Font]"));
    // Each entry shows in its own face; let them arrive before aiming at one.
    await d.wait(() => d.executeScript(`return document.fonts.status === "loaded"`), 20000, "the list's faces never loaded");
    assert.ok(await click(d, ".font-list button[data-font=lora]"));
    await d.wait(
      () => d.executeScript(`return document.querySelector(".text-controls button[title=Font]").textContent.startsWith("Lora")`),
      30000,
      "the font never changed",
    );
    await click(d, ".text-controls button[title=Larger]");
    await click(d, ".text-controls button[title=Larger]");
    assert.equal(await d.executeScript(`return document.querySelector("[data-testid=font-size]").textContent`), "18");
    assert.equal(
      await d.executeScript(`return document.activeElement.matches("textarea.ov-edit") && document.activeElement.value`),
      "First line\nand a second",
      "the box lost its typing",
    );

    await d.actions().sendKeys(Key.ESCAPE).perform();
    await d.wait(() => d.executeScript(`return !document.querySelector("textarea.ov-edit")`), 10000, "the edit never ended");
    const [lines] = await screenLines(d);
    assert.deepEqual(
      lines.map((l) => l.text),
      ["First line", "and a second"],
    );
    assert.equal(lines[0].size, 18);
    assert.ok(await d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), "the box left no change");

    await d.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
    await d.wait(async () => (await toast(d))?.startsWith("Saved letter.pdf"), 30000, "no saved message");

    const saved = await savedText(file);
    assert.deepEqual(
      saved.map((s) => s.text),
      lines.map((l) => l.text),
    );
    saved.forEach((s, i) => {
      near(s.x, lines[i].x, `line ${i + 1} x`);
      near(s.baseline, lines[i].baseline, `line ${i + 1} baseline`);
      near(s.size, 18, `line ${i + 1} size`);
    });
    assert.ok(
      fontNames(file).some((n) => /^\/([A-Z]{6}\+)?Lora/.test(n)),
      `no Lora font in ${fontNames(file).join(", ")}`,
    );
  });

  test("a box still being typed when a later launch brings another file forward stays in its document", async () => {
    const d = app.driver;
    await clickPage(d, 0.2, 0.45);
    await d.actions().sendKeys("Kept words").perform();
    const other = join(dir, "other.pdf");
    writeFileSync(other, makePdf([{ w: 300, h: 300, ops: "0 0 10 10 re f" }]));
    // The hand-over moves no focus, so no blur ends the edit.
    const later = spawnSync(exe, [other], { env: programEnv(app.dirs), timeout: 30000, encoding: "utf8" });
    assert.equal(later.status, 0, later.stderr);
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".doc-tab.active .doc-tab-title"); return t && t.textContent === "other.pdf"`),
      20000,
      "the other file never came forward",
    );
    const first = `.doc-tab[data-tooltip^="${file}"]`;
    assert.ok(await d.executeScript(`return !!document.querySelector(arguments[0] + " .dirty-dot")`, first), "the typing was lost");
    await click(d, first);
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .ov-obj.kind-text").length === 2`), 20000);
    assert.deepEqual((await screenLines(d))[1].map((l) => l.text), ["Kept words"]);
  });

  test("a box still being typed when its tab closes is asked about and saved", async () => {
    const d = app.driver;
    await click(d, "button[data-tool=text]");
    await clickPage(d, 0.2, 0.7);
    await d.actions().sendKeys("Closing words").perform();
    await click(d, ".doc-tab.active .doc-tab-close");
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".modal-backdrop .modal-title"); return t && t.textContent === "Save changes?"`),
      10000,
      "no unsaved-changes question",
    );
    const saved = await d.executeScript(
      `const b = [...document.querySelectorAll(".modal-backdrop button")].find((b) => b.textContent === "Save");
       if (!b || b.disabled) return false; b.click(); return true;`,
    );
    assert.ok(saved, "no Save button");
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".doc-tab").length === 1`), 30000, "the tab never closed");
    assert.deepEqual(
      (await savedText(file)).map((s) => s.text),
      ["First line", "and a second", "Kept words", "Closing words"],
    );
  });
});

describe("typing on a page that scrolls far away", () => {
  let app;
  let dir;
  after(async () => {
    await app?.dispose();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test("a box still being typed when its page leaves the view is in the file Ctrl+S writes", async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-far-"));
    const file = join(dir, "paper.pdf");
    writeFileSync(file, makePdf(Array.from({ length: 14 }, () => ({ w: W, h: H, ops: "0.9 0.9 0.9 rg 0 0 10 10 re f" }))));
    app = await launch({ args: [file] });
    const d = app.driver;
    await waitForPageLayers(d);
    assert.ok(await click(d, "button[data-tool=text]"), "no Text tool button");
    await clickPage(d, 0.2, 0.2);
    await d.actions().sendKeys("Words typed before scrolling").perform();
    // Far down, without Escape: page 1's layers go, and its field with them.
    await d.executeScript(`const v = document.querySelector(".viewer"); v.scrollTop = v.scrollHeight;`);
    await d.wait(() => d.executeScript(`return !document.querySelector("textarea.ov-edit")`), 20000, "page 1's layers never left");
    await d.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
    await d.wait(async () => (await toast(d))?.startsWith("Saved paper.pdf"), 30000, "no saved message");
    const text = spawnSync("pdftotext", ["-f", "1", "-l", "1", file, "-"], { encoding: "utf8" });
    assert.equal(text.status, 0, text.stderr);
    assert.match(text.stdout, /Words typed before scrolling/);
  });
});

describe("retyped text", () => {
  let dir;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), "vno-retype-"));
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  // A bold serif heading whose font, subset to its own letters, is named
  // without its weight or family (as TeX's and many renamed subsets are):
  // only its descriptor's serif flag and weight tell what it looks like.
  async function headingPdf(path) {
    const modules = join(here, "..", "..", "frontend", "node_modules");
    const { PDFDocument, PDFName, PDFNumber } = await import(pathToFileURL(join(modules, "pdf-lib", "cjs", "index.js")).href);
    const fontkit = (await import(pathToFileURL(join(modules, "@pdf-lib", "fontkit", "dist", "fontkit.umd.js")).href)).default;
    const doc = await PDFDocument.create();
    doc.registerFontkit(fontkit);
    const font = await doc.embedFont(readFileSync(join(modules, "@expo-google-fonts", "lora", "700Bold", "Lora_700Bold.ttf")), { subset: true });
    doc.addPage([W, H]).drawText("Abstract", { x: 60, y: H - 80, size: 16, font });
    await font.embed();
    const type0 = doc.context.lookup(font.ref);
    const cid = doc.context.lookup(type0.lookup(PDFName.of("DescendantFonts")).get(0));
    const descriptor = cid.lookup(PDFName.of("FontDescriptor"));
    for (const dict of [type0, cid]) dict.set(PDFName.of("BaseFont"), PDFName.of("QXKRTA+PaperHead"));
    descriptor.set(PDFName.of("FontName"), PDFName.of("QXKRTA+PaperHead"));
    descriptor.set(PDFName.of("Flags"), PDFNumber.of(2 | 4));
    descriptor.set(PDFName.of("FontWeight"), PDFNumber.of(700));
    writeFileSync(path, await doc.save());
  }

  test("a bold serif run whose font names neither is retyped in Times-Bold", async () => {
    const file = join(dir, "heading.pdf");
    await headingPdf(file);
    const app = await launch({ args: [file] });
    try {
      const d = app.driver;
      await waitForPageLayers(d);
      await startTextEditing(d);
      // Letters the heading's subset lacks: the file's own font can't draw them.
      await retypeRun(d, "Summary");
      await d.executeScript(`document.activeElement?.blur()`);
      await d.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
      await d.wait(async () => (await toast(d))?.startsWith("Saved "), 30000, "no saved message");
    } finally {
      await app.dispose();
    }
    const fonts = spawnSync("pdffonts", [file], { encoding: "utf8" });
    assert.equal(fonts.status, 0, fonts.stderr);
    const names = fonts.stdout.split("\n").slice(2).filter((l) => l.trim()).map((l) => l.trim().split(/\s+/)[0]);
    assert.ok(names.includes("Times-Bold"), `the retyped run isn't in Times-Bold: ${names.join(", ")}`);
    assert.ok(!names.some((n) => /^(Helvetica|Times-Roman)/.test(n)), `the retyped run lost its look: ${names.join(", ")}`);
    const text = spawnSync("pdftotext", [file, "-"], { encoding: "utf8" }).stdout;
    assert.ok(text.includes("Summary"), `no retyped text in ${text}`);
  });
});

describe("retyping a line after a single click beside its letters", () => {
  let app;
  let dir;
  let file;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-retype-"));
    file = join(dir, "notes.pdf");
    const font = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    writeFileSync(
      file,
      makePdf([
        { w: W, h: H, ops: "BT /F1 18 Tf 40 400 Td (Old words here) Tj ET", resources: font },
        { w: W, h: H, ops: "BT /F1 18 Tf 40 400 Td (Second page) Tj ET", resources: font },
      ]),
    );
    app = await launch({ args: [file] });
    await waitForPageLayers(app.driver);
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("one click just under the line opens its editor; Ctrl+A, Backspace and the new words stay in it, and the file saves them", async () => {
    const d = app.driver;
    await startTextEditing(d);
    // Just below the run's box, still on its line: where a click on "the line" often lands.
    const [x, y] = await d.executeScript(`
      const r = document.querySelector(".viewer .page-main .te-run").getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.bottom + 2)];`);
    assert.equal(await d.executeScript(`return document.elementFromPoint(arguments[0], arguments[1]).closest(".te-run")`, x, y), null, "the click would land on the run");
    await d.actions({ async: true }).move({ x, y, origin: Origin.VIEWPORT }).press().release().perform();
    await d.wait(() => d.executeScript(`return document.activeElement?.classList.contains("te-edit")`), 10000, "no editor opened on the line");
    await d.actions().keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE, "New text typed", Key.ENTER).perform();
    await d.wait(
      () => d.executeScript(`return [...document.querySelectorAll(".viewer .te-cover .te-text")].map((t) => t.textContent).join()`).then((t) => t === "New text typed"),
      10000,
      "the cover never showed the new words",
    );
    const state = await d.executeScript(`return {
      tool: document.querySelector("button[data-tool][aria-pressed=true]")?.dataset.tool,
      pages: document.querySelectorAll(".viewer .page-main").length,
      selected: document.querySelectorAll(".thumb.selected").length }`);
    assert.deepEqual({ pages: state.pages, selected: state.selected }, { pages: 2, selected: 0 }, `pages after the typing: ${JSON.stringify(state)}`);
    assert.equal(state.tool, "edittext", "the typing changed the tool");

    await d.executeScript(`document.activeElement?.blur()`);
    await d.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
    await d.wait(async () => (await toast(d))?.startsWith("Saved notes.pdf"), 30000, "no saved message");
    const saved = await savedText(file);
    assert.ok(saved.some((t) => t.text === "New text typed"), `the saved page holds ${JSON.stringify(saved.map((t) => t.text))}`);
    const r = spawnSync("qpdf", ["--show-npages", file], { encoding: "utf8" });
    assert.equal(r.stdout.trim(), "2");
  });
});
