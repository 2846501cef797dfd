// The two floating toolbars in the real window. A text box typed on two
// lines is made bold, red and centred from its own toolbar; page text
// selected with the pointer is highlighted, underlined, struck out and
// commented from the bar over the selection. Poppler reads the saved file
// back: the box's face, colour and centring, and each markup's ink over its
// word and nowhere else.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { statSync } from "node:fs";
import { Key, Origin } from "selenium-webdriver";

import { chord, fitPage, launchWithPdf, stableBox } from "../lib/app.js";
import { boxColours, colourPage, popplerFonts, popplerWords } from "../lib/poppler.js";

const W = 400;
const H = 500;
// One word a line, each to be marked in its own way; the last stays as it is.
const words = ["Highlighted", "Underlined", "Struck", "Commented", "Untouched"];
const page = {
  w: W,
  h: H,
  resources: "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
  ops: words.map((w, i) => `BT /F1 16 Tf 60 ${450 - i * 40} Td (${w}) Tj ET`).join("\n"),
};

const toast = (d) => d.executeScript(`const t = document.querySelector(".toast .toast-text"); return t ? t.textContent : null`);

// Saves with Ctrl+S and waits for the file to be written again: the message
// of an earlier save may still be showing.
async function save(d, file) {
  const before = statSync(file).mtimeMs;
  await chord(d, "s", Key.CONTROL);
  await d.wait(async () => (await toast(d))?.startsWith("Saved marks.pdf") && statSync(file).mtimeMs !== before, 30000, "no saved message");
}

const isRed = ([r, g, b]) => r > 170 && g < 120 && b < 120;
// The highlight's yellow multiplied over white paper.
const isYellow = ([r, g, b]) => r > 220 && g > 200 && b < 190;
const share = (px, test) => px.filter(test).length / Math.max(1, px.length);

function wordBox(path, text) {
  const found = popplerWords(path)[0].filter((w) => w.text === text);
  assert.equal(found.length, 1, `"${text}" once in the saved page`);
  return found[0].box;
}

describe("the text and selection toolbars", () => {
  let opened;
  let d;
  let file;

  before(async () => {
    opened = await launchWithPdf("marks.pdf", page);
    d = opened.app.driver;
    file = opened.file;
    await fitPage(d);
  });
  after(async () => opened?.close());

  const viewport = (p) => ({ x: Math.round(p.x), y: Math.round(p.y), origin: Origin.VIEWPORT });
  // A point of the shown page given in points, y down.
  const onPage = (x, y) =>
    d.executeScript(
      `const r = document.querySelector(".viewer .page-main").getBoundingClientRect();
       return { x: r.left + arguments[0] * r.width / arguments[2], y: r.top + arguments[1] * r.width / arguments[2] };`,
      x,
      y,
      W,
    );
  const toolbarButton = (label) => d.findElement({ css: `.viewer .text-toolbar:not(.sel-toolbar) button[aria-label="${label}"]` });

  test("a text box made bold, red and centred from its toolbar saves in a bold face, red, its lines centred", async () => {
    await d.findElement({ css: "button[data-tool=text]" }).click();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .ov-root.creating.tool-text")`), 10000, "no text tool on the page");
    await d.actions({ async: true }).move(viewport(await onPage(80, 330))).press().release().perform();
    await d.wait(() => d.executeScript(`return document.activeElement?.matches("textarea.ov-edit")`), 10000, "no text box took the typing");
    await d.actions().sendKeys("Centred", Key.ENTER, "under a longer line").perform();

    await d.wait(async () => (await d.findElements({ css: ".viewer .text-toolbar:not(.sel-toolbar)" })).length === 1, 10000, "no toolbar over the box");
    await (await toolbarButton("Bold (Ctrl+B)")).click();
    await (await toolbarButton("Text color")).click();
    await (await d.findElement({ css: `.viewer .text-toolbar .tc-popover button[aria-label="#e53935"]` })).click();
    await (await toolbarButton("Align left (click to change)")).click();
    await d.wait(async () => (await d.findElements({ css: `.viewer .text-toolbar button[aria-label="Align center (click to change)"]` })).length === 1, 5000);
    assert.equal(await (await toolbarButton("Bold (Ctrl+B)")).getAttribute("aria-pressed"), "true");
    assert.equal(
      await d.executeScript(`return document.activeElement.matches("textarea.ov-edit") && document.activeElement.value`),
      "Centred\nunder a longer line",
      "the toolbar took the box's typing",
    );
    await d.actions().sendKeys(Key.ESCAPE).perform();
    await d.wait(() => d.executeScript(`return !document.querySelector("textarea.ov-edit")`), 10000, "the edit never ended");
    await save(d, file);

    const fonts = popplerFonts(file);
    assert.ok(fonts.some((f) => /Bold/.test(f.name)), `no bold face in ${JSON.stringify(fonts)}`);
    const [first, ...second] = ["Centred", "under", "a", "longer", "line"].map((w) => wordBox(file, w));
    const line2 = [Math.min(...second.map((b) => b[0])), Math.max(...second.map((b) => b[2]))];
    const middle = (x0, x1) => (x0 + x1) / 2;
    assert.ok(first[0] > line2[0] + 20, `the short line starts at ${first[0]}, the long one at ${line2[0]}`);
    assert.ok(Math.abs(middle(first[0], first[2]) - middle(...line2)) < 1.5, `line middles ${middle(first[0], first[2])} and ${middle(...line2)}`);

    const img = colourPage(file, { dpi: 144 });
    for (const box of [first, ...second]) {
      const px = boxColours(img, box);
      const inked = px.filter(([r, g, b]) => Math.min(r, g, b) < 200);
      assert.ok(inked.length > 10, `no ink in ${box}`);
      // Edge pixels blend with the paper; the glyphs' cores are red.
      assert.ok(share(inked, isRed) > 0.6, `the text at ${box} is not red: ${JSON.stringify(inked.slice(0, 8))}`);
    }
  });

  // Drags across the shown word from its first letter to its last, once its
  // box holds still, and waits for the selection to read that word. A drag
  // the layout moved under (the word's box is elsewhere afterwards) is given
  // again from where the word settled; one that selected something else over
  // a word that stayed put is a fault.
  async function selectWord(word) {
    const span = await d.wait(
      () =>
        d.executeScript(
          `return [...document.querySelectorAll(".viewer .page-main .textLayer span")].find((s) => s.textContent === arguments[0]) ?? null`,
          word,
        ),
      10000,
      `no "${word}" in the page's text`,
    );
    const selected = () => d.executeScript(`return document.getSelection().toString().trim()`);
    for (let attempt = 0; ; attempt++) {
      const r = await stableBox(d, span, { message: `"${word}" never held still` });
      const from = { x: r.x + 1, y: r.y + r.height / 2 };
      const to = { x: r.x + r.width - 1, y: from.y };
      await d
        .actions({ async: true })
        .move(viewport(from))
        .press()
        .move(viewport({ x: (from.x + to.x) / 2, y: to.y }))
        .move(viewport(to))
        .release()
        .perform();
      const done = await d
        .wait(async () => (await selected()) === word && (await d.findElements({ css: ".sel-toolbar" })).length === 1, 5000)
        .then(() => true, () => false);
      if (done) return;
      const now = await stableBox(d, span);
      const moved = ["x", "y", "width", "height"].some((k) => Math.abs(now[k] - r[k]) > 0.5);
      if (!moved || attempt >= 2) {
        assert.equal(await selected(), word, `the drag over "${word}" selected something else`);
        assert.fail(`no bar over "${word}"`);
      }
      await d.executeScript(`document.getSelection().removeAllRanges()`);
    }
  }

  const markups = () => d.executeScript(`return document.querySelectorAll(".viewer .ov-obj.kind-markup").length`);

  test("selected words highlighted, underlined, struck out and commented from the bar are saved over those words", async () => {
    await d.findElement({ css: "button[data-tool=select]" }).click();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .page-main .textLayer span")`), 20000, "no page text");
    const steps = [
      ["Highlighted", "ed.selection.highlight"],
      ["Underlined", "ed.selection.underline"],
      ["Struck", "ed.selection.strike"],
      ["Commented", "ed.selection.comment"],
    ];
    for (const [i, [word, action]] of steps.entries()) {
      await selectWord(word);
      await (await d.findElement({ css: `.sel-toolbar button[data-action="${action}"]` })).click();
      await d.wait(async () => (await markups()) === i + 1, 5000, `"${word}" was not marked`);
    }
    const area = await d.wait(async () => (await d.findElements({ css: ".comment-pop textarea" }))[0], 10000, "Comment opened no popup");
    assert.equal(await d.executeScript(`return document.activeElement === arguments[0]`, area), true, "the popup's field has no focus");
    await d.actions().sendKeys("Check this figure").perform();
    await (await d.findElement({ xpath: `//div[contains(@class,'comment-pop')]//button[normalize-space()='Close']` })).click();
    await save(d, file);

    const img = colourPage(file, { dpi: 144 });
    const box = Object.fromEntries(words.map((w) => [w, wordBox(file, w)]));
    // The word's box cut to a band of its height, from `a` to `b`.
    const band = ([x0, y0, x1, y1], a, b) => [x0 + 1, y0 + (y1 - y0) * a, x1 - 1, y0 + (y1 - y0) * b];
    // Of the word's columns, the share that has a red pixel in the band.
    const redColumns = (b) => {
      const k = img.dpi / 72;
      const cols = [];
      for (let x = Math.round(b[0] * k); x < Math.round(b[2] * k); x++) cols.push(boxColours(img, [x / k, b[1], (x + 1) / k, b[3]]).some(isRed));
      return share(cols, Boolean);
    };
    const paper = (b) => share(boxColours(img, b), ([r, g, b2]) => r > 240 && g > 240 && b2 > 240);

    for (const w of ["Highlighted", "Commented"]) assert.ok(share(boxColours(img, box[w]), isYellow) > 0.5, `"${w}" is not highlighted`);
    assert.ok(redColumns(band(box.Underlined, 0.8, 1.15)) > 0.95, "no red bar under Underlined");
    assert.ok(redColumns(band(box.Underlined, 0.3, 0.6)) < 0.2, "Underlined is struck through");
    assert.ok(redColumns(band(box.Struck, 0.35, 0.65)) > 0.95, "no red bar through Struck");
    assert.ok(redColumns(band(box.Struck, 0.9, 1.15)) < 0.2, "Struck is underlined");
    // Nothing reaches the word left alone, nor the paper between the lines.
    const [ux0, uy0, ux1, uy1] = box.Untouched;
    assert.equal(share(boxColours(img, box.Untouched), (p) => isYellow(p) || isRed(p)), 0, "Untouched is marked");
    assert.ok(paper([ux0, uy1 + 4, ux1 + 60, uy1 + 20]) === 1, "ink below the last line");
    assert.ok(paper([box.Highlighted[2] + 4, box.Highlighted[1], W - 20, box.Highlighted[3]]) === 1, "the highlight runs past its word");

    // The comment is a note beside the commented word, holding what was typed.
    const r = spawnSync("qpdf", ["--json=2", "--json-key=pages", "--json-key=qpdf", file], { encoding: "utf8", maxBuffer: 64 << 20 });
    assert.equal(r.status, 0, r.stderr);
    const json = JSON.parse(r.stdout);
    const objects = json.qpdf[1];
    const pageObj = objects[`obj:${json.pages[0].object}`].value;
    const annots = (pageObj["/Annots"] ?? []).map((ref) => objects[`obj:${ref}`].value);
    const notes = annots.filter((a) => a["/Subtype"] === "/Text");
    assert.equal(notes.length, 1, JSON.stringify(annots));
    assert.equal(notes[0]["/Contents"], "u:Check this figure");
    const [nx0, , nx1, ny1] = notes[0]["/Rect"];
    const [cx0, cy0] = box.Commented;
    assert.ok(nx1 <= cx0 + 1 && nx1 > cx0 - 6 && Math.abs(nx1 - nx0 - 18) < 0.01, `the note at ${notes[0]["/Rect"]} is not left of the word at ${cx0}`);
    assert.ok(Math.abs(H - ny1 - cy0) < 8, `the note's top ${H - ny1} is not at the word's ${cy0}`);
  });
});
