// The editor's Document dialogs in the real window, checked on the files
// they write: page numbers and a watermark; text recognition of a scanned
// page; grayscale; and redaction of a secret that another page links to and
// shares a form field with, scanned object by object in the saved file.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Key, Origin } from "selenium-webdriver";

import { launch, turnPage, waitForPageLayers, windowGeometry, windowsNamed } from "../lib/app.js";
import { answerChooser } from "../lib/chooser.js";
import { buildPdf, makePdf } from "../lib/pdf.js";
import { colourPage, grayPage, popplerWords } from "../lib/poppler.js";
import { scanPdf } from "../lib/scan.js";

const here = dirname(fileURLToPath(import.meta.url));
const frontend = join(here, "..", "..", "frontend");
const pdfjsPath = join(frontend, "node_modules", "pdfjs-dist", "legacy", "build", "pdf.mjs");

// Words of every page, read back with the legacy renderer.
async function pageWords(path) {
  const pdfjs = await import(pathToFileURL(pdfjsPath).href);
  const doc = await pdfjs.getDocument({ data: new Uint8Array(readFileSync(path)), isEvalSupported: false }).promise;
  try {
    const pages = [];
    for (let i = 1; i <= doc.numPages; i++) {
      const content = await (await doc.getPage(i)).getTextContent();
      pages.push(content.items.map((it) => it.str ?? "").join(" ").split(/\s+/).filter(Boolean));
    }
    return pages;
  } finally {
    await doc.destroy();
  }
}

// The grey levels wholly inside a box given in points (y down), one pixel in from its edges.
function boxPixels(img, dpi, [x0, y0, x1, y1]) {
  const k = dpi / 72;
  const out = [];
  for (let y = Math.ceil(y0 * k) + 1; y < Math.floor(y1 * k) - 1; y++) {
    for (let x = Math.ceil(x0 * k) + 1; x < Math.floor(x1 * k) - 1; x++) out.push(img.px(x, y));
  }
  return out;
}

const click = async (d, css) => (await d.findElement({ css })).click();
const toast = (d) => d.executeScript(`const t = document.querySelector(".toast .toast-text"); return t ? t.textContent : null`);
// Waits for a message; a timeout names the last one seen.
async function waitToast(d, ok, ms, what) {
  let last = null;
  try {
    await d.wait(async () => ok((last = await toast(d)) ?? ""), ms);
  } catch {
    assert.fail(`${what} (last message: ${last})`);
  }
  return last;
}
const clickButton = (d, text) =>
  d.executeScript(
    `const b = [...document.querySelectorAll(".modal-backdrop button")].find((b) => b.textContent.trim() === arguments[0]);
     if (!b || b.disabled) return false; b.click(); return true;`,
    text,
  );

// The toolbar's Document menu, then its entry that begins with the dialog's title.
async function openDialog(d, title) {
  await click(d, `.editor-toolbar button[data-tooltip="Page numbers, watermark, properties, OCR, clean-up"]`);
  await d.wait(
    () =>
      d.executeScript(
        `const b = [...document.querySelectorAll(".context-menu .context-item")].find((b) => b.textContent.startsWith(arguments[0]));
         if (!b || b.disabled) return false; b.click(); return true;`,
        title,
      ),
    10000,
    `no Document menu entry "${title}"`,
  );
  await d.wait(
    () => d.executeScript(`const t = document.querySelector(".modal-backdrop .modal-title"); return t && t.textContent === arguments[0]`, title),
    10000,
    `no dialog "${title}"`,
  );
}

// Find, "Redact all" and the redaction dialog's button, each waited for.
async function redactAllFound(d, query, count, marked, button) {
  await d.actions().keyDown(Key.CONTROL).sendKeys("f").keyUp(Key.CONTROL).perform();
  await (await d.findElement({ css: ".find-bar .find-input" })).sendKeys(query);
  await d.wait(async () => (await (await d.findElement({ css: "[data-testid=find-count]" })).getText()).endsWith(`of ${count}`), 20000, "not every match found");
  await d.wait(
    () => d.executeScript(`const b = [...document.querySelectorAll(".find-bar button")].find((b) => b.textContent.includes("Redact all")); if (!b || b.disabled) return false; b.click(); return true;`),
    20000,
    "no Redact all",
  );
  await waitToast(d, (t) => t === marked, 20000, "the matches were not marked");
  await openDialog(d, "Apply redactions");
  assert.ok(await clickButton(d, button));
}

const grabber = join(here, "..", "lib", "grab-screen.py");

// What the screen shows of the first page's canvas, as a person sees it;
// `k` is screen pixels per point of a page `pageWidth` points wide.
async function pageShot(d, win, pageWidth) {
  const r = await d.executeScript(`const c = document.querySelector(".viewer .page-canvas"); const b = c.getBoundingClientRect(); return [b.x, b.y, b.width, b.height];`);
  const g = windowGeometry(win);
  const [x, y, w, h] = [g.x + Math.round(r[0]), g.y + Math.round(r[1]), Math.round(r[2]), Math.round(r[3])];
  const grab = spawnSync("/usr/bin/python3", [grabber, ...[x, y, w, h].map(String)], { maxBuffer: 64 << 20 });
  assert.equal(grab.status, 0, String(grab.stderr));
  const m = /^P6\n(\d+) (\d+)\n255\n/.exec(grab.stdout.subarray(0, 40).toString("latin1"));
  const data = grab.stdout.subarray(m[0].length);
  const width = Number(m[1]);
  return { k: width / pageWidth, at: (px, py) => [...data.subarray((py * width + px) * 3, (py * width + px) * 3 + 3)] };
}

async function saveAndWait(d, name, ms = 60000, as = null) {
  await d.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  // A plain Save of redacted pages asks where, and its chooser says why.
  if (as) await answerChooser(".* has redacted pages now\\. Choose where to save the redacted file\\.", as, { save: true });
  await waitToast(d, (t) => t.startsWith(`Saved ${name}`), ms, "no saved message");
}

async function openApp(file) {
  const app = await launch({ args: [file] });
  const d = app.driver;
  await waitForPageLayers(d);
  return app;
}

describe("document dialogs", () => {
  let dir;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), "vno-docops-"));
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  test("page numbers and a watermark are written into the saved file", async () => {
    const file = join(dir, "numbers.pdf");
    // Wide enough for the whole turned watermark: text outside the page isn't extracted.
    writeFileSync(file, makePdf([{ w: 700, h: 700, ops: "0 0 10 10 re f" }, { w: 700, h: 700, ops: "0 0 10 10 re f" }]));
    const app = await openApp(file);
    try {
      const d = app.driver;
      await openDialog(d, "Page numbers & watermark");
      await click(d, '.deco-row[data-row="number"] .switch');
      await click(d, '.deco-wm .switch');
      // The preview shows on the pages while the dialog is open.
      await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .deco-layer").length >= 1`), 10000, "no preview");
      assert.ok(await clickButton(d, "Apply"));
      const shown = await d.executeScript(`return [...document.querySelectorAll(".viewer .deco-layer text")].map((t) => t.textContent)`);
      assert.ok(shown.includes("Page 1 of 2"), `shown: ${shown}`);
      await saveAndWait(d, "numbers.pdf");
    } finally {
      await app.dispose();
    }
    const words = await pageWords(file);
    // The turned watermark may come back letter by letter.
    assert.deepEqual(words.map((w) => [w.join("").includes("CONFIDENTIAL"), w.join(" ").match(/Page \d of 2/)?.[0]]), [
      [true, "Page 1 of 2"],
      [true, "Page 2 of 2"],
    ]);
  });

  test("text recognition of a scanned page is saved as text found at the words", async () => {
    const file = join(dir, "scan.pdf");
    const lines = ["Quarterly invoice paid", "Bright yellow garden"];
    writeFileSync(file, scanPdf(lines));
    const app = await openApp(file);
    try {
      const d = app.driver;
      await openDialog(d, "Make searchable (OCR)");
      assert.ok(await clickButton(d, "Recognize text"));
      const said = await waitToast(d, (t) => t.startsWith("Recognized "), 120000, "no recognition message");
      assert.match(said, /^Recognized \d+ words on 1 page\. Save to make the file searchable\.$/);
      // Find reads the recognised words at once, before the file is saved and read again.
      await d.actions().keyDown(Key.CONTROL).sendKeys("f").keyUp(Key.CONTROL).perform();
      await d.wait(() => d.executeScript(`return document.activeElement && document.activeElement.matches(".find-input")`), 10000, "no find bar");
      const counts = [];
      for (const word of ["invoice", "garden", "yellow", "Quarterly"]) {
        await d.executeScript(`document.querySelector(".find-input").select()`);
        await d.actions().sendKeys(word).perform();
        const shown = await d.wait(
          () =>
            d.executeScript(
              `const c = document.querySelector(".find-count"); const t = c && c.textContent;
               return t && (/^1 of \\d+$/.test(t) || c.classList.contains("none")) ? t : null`,
            ),
          20000,
          `find never settled on "${word}"`,
        );
        counts.push(`${word}: ${shown}`);
        if (/^1 of/.test(shown)) break;
      }
      assert.match(counts.at(-1), /: 1 of \d+$/, `no recognised word found before saving (${counts.join(", ")})`);
      await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .find-hit.current")`), 10000, "the hit was never drawn");
      await d.actions().sendKeys(Key.ESCAPE).perform();
      await saveAndWait(d, "scan.pdf");
    } finally {
      await app.dispose();
    }
    const known = lines.join(" ").toLowerCase().split(" ");
    const [found] = await pageWords(file);
    const hits = known.filter((w) => found.map((f) => f.toLowerCase()).includes(w));
    assert.ok(hits.length >= known.length - 1, `found only ${hits.join(", ")} in ${found.join(" ")}`);
    // Selectable where they stand: pdftotext's layout keeps the two lines apart.
    const text = spawnSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" }).stdout.trim().split("\n");
    assert.ok(text.length >= 2, text.join("|"));

    // Reopened, the window's find bar finds a recognised word and the pointer selects it.
    const word = hits.find((w) => w.length >= 5) ?? hits[0];
    const again = await openApp(file);
    try {
      const d = again.driver;
      await d.actions().keyDown(Key.CONTROL).sendKeys("f").keyUp(Key.CONTROL).perform();
      await d.wait(() => d.executeScript(`return document.activeElement && document.activeElement.matches(".find-input")`), 10000, "no find bar");
      await d.actions().sendKeys(word).perform();
      const count = () => d.executeScript(`const c = document.querySelector(".find-count"); return c ? c.textContent : null`);
      await d.wait(async () => /^1 of \d+$/.test((await count()) ?? ""), 20000, `"${word}" was never found`).catch(async (e) => {
        throw new Error(`${e.message} (count: ${await count()})`);
      });
      await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .find-hit.current")`), 10000, "the hit was never drawn");
      const span = await d.wait(
        () =>
          d.executeScript(
            `const s = [...document.querySelectorAll(".viewer .textLayer span")].find((s) => s.textContent.toLowerCase().includes(arguments[0]));
             if (!s) return null;
             const r = s.getBoundingClientRect();
             return [r.left + 1, r.right - 1, r.top + r.height / 2].map(Math.round);`,
            word,
          ),
        20000,
        "the word is not in the page's text layer",
      );
      await (await d.findElement({ css: "button[data-tool=select]" })).click();
      await d
        .actions({ async: true })
        .move({ x: span[0], y: span[2], origin: Origin.VIEWPORT })
        .press()
        .move({ x: Math.round((span[0] + span[1]) / 2), y: span[2], origin: Origin.VIEWPORT })
        .move({ x: span[1], y: span[2], origin: Origin.VIEWPORT })
        .release()
        .perform();
      const selected = await d.executeScript(`return String(window.getSelection())`);
      assert.ok(selected.toLowerCase().includes(word.slice(1, -1)), `selected "${selected}", not "${word}"`);
    } finally {
      await again.dispose();
    }
  });

  test("grayscale leaves no colour when the saved file is rendered", async () => {
    const file = join(dir, "colour.pdf");
    writeFileSync(
      file,
      makePdf([{ w: 200, h: 200, ops: "1 0 0 rg 10 10 80 80 re f 0 0.6 0 rg 110 10 80 80 re f 0 0 1 rg 10 110 180 80 re f" }]),
    );
    const app = await openApp(file);
    try {
      const d = app.driver;
      await openDialog(d, "Convert to grayscale");
      assert.ok(await clickButton(d, "Convert"));
      await waitToast(d, (t) => t === "Converted to grayscale. Save to keep it.", 60000, "no converted message");
      await saveAndWait(d, "colour.pdf");
    } finally {
      await app.dispose();
    }
    const { pixels } = colourPage(file, { dpi: 36 });
    let coloured = 0;
    let dark = 0;
    for (let i = 0; i + 2 < pixels.length; i += 3) {
      const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
      if (Math.max(r, g, b) - Math.min(r, g, b) > 8) coloured++;
      if (r < 200) dark++;
    }
    assert.equal(coloured, 0, "coloured pixels left");
    assert.ok(dark > 100, "the shapes are gone");
  });

  test("redaction blacks out every glyph of each match in Courier and in Times, and nothing else of the line", async () => {
    const source = join(dir, "fonts.pdf");
    const out = join(dir, "fonts-redacted.pdf");
    const line = (font, size, y, s) => `BT /${font} ${size} Tf 40 ${y} Td (${s}) Tj ET`;
    const courier = ["ACCOUNT HOLDER WILLIAM MORROW ACCT 4711-0042 BAL 12.00 as of jul 1, filed", "DEAR MR MCMAHON WHOM: 4711 it will be noted"];
    const times = ["Account holder William Morrow, account 4711 of 1 July, filed in full", "Dear Mr McMahon, whom 4711 concerns: it will be noted"];
    writeFileSync(
      source,
      buildPdf([
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 400] /Resources << /Font << /C 7 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 400] /Resources << /Font << /T 8 0 R >> >> /Contents 6 0 R >>",
        { data: courier.map((s, i) => line("C", 11, 300 - 20 * i, s)).join("\n") },
        { data: times.map((s, i) => line("T", 13, 300 - 22 * i, s)).join("\n") },
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
      ]),
    );
    const app = await openApp(source);
    try {
      const d = app.driver;
      await redactAllFound(d, "4711", 4, "Marked 4 matches for redaction. Apply them from the Document menu.", "Redact 2 pages");
      await waitToast(d, (t) => t === "Redacted 2 pages. Save to write the redacted file.", 180000, "no redacted message");
      await saveAndWait(d, "fonts-redacted.pdf", 60000, out);
    } finally {
      await app.dispose();
    }
    const text = spawnSync("pdftotext", [out, "-"], { encoding: "utf8" }).stdout;
    assert.ok(!/471|4711/.test(text), `a match is read back: ${text}`);
    const dpi = 150;
    const words = popplerWords(source);
    for (const [p, lines] of [courier, times].entries()) {
      const before = grayPage(source, { page: p + 1, dpi });
      const after = grayPage(out, { page: p + 1, dpi });
      for (const w of words[p]) {
        // A match's glyph boxes: the word's own, or in "4711-0042" its first four of nine even Courier cells.
        const at = w.text.indexOf("4711");
        const box = at < 0 ? null : [w.box[0] + ((w.box[2] - w.box[0]) * at) / w.text.length, w.box[1], w.box[0] + ((w.box[2] - w.box[0]) * (at + 4)) / w.text.length, w.box[3]];
        if (box) {
          const px = boxPixels(after, dpi, box);
          assert.ok(boxPixels(before, dpi, box).some((v) => v < 128), `no ink under "${w.text}" in the original`);
          const light = px.filter((v) => v >= 96).length;
          assert.equal(light, 0, `page ${p + 1}: ${light} of ${px.length} pixels of the match in "${w.text}" are not blacked out`);
        }
        if (at >= 0 && w.text === "4711") continue;
        // Every other word of the lines is still drawn as it was, not under a box.
        const keep = at < 0 ? w.box : [box[2] + 2, w.box[1], w.box[2], w.box[3]];
        const was = boxPixels(before, dpi, keep);
        const now = boxPixels(after, dpi, keep);
        const dark = (list) => list.filter((v) => v < 96).length / Math.max(1, list.length);
        assert.ok(dark(now) < 0.6 && Math.abs(dark(now) - dark(was)) < 0.15, `page ${p + 1}: "${w.text}" is covered (${dark(was).toFixed(2)} dark before, ${dark(now).toFixed(2)} after)`);
      }
      assert.equal(words[p].length, lines.join(" ").split(/\s+/).length);
    }
  });

  test("Redact all takes a word hyphenated across a line, the page shows the boxes at once, and the saved file reads no part of it", async () => {
    const source = join(dir, "hyphen.pdf");
    const out = join(dir, "hyphen-redacted.pdf");
    const lines = ["The TraceMonkey engine records hot loops; Trace-", "Monkey speeds them up as it runs.", "Other words stay readable here."];
    const ops = ["BT /F1 16 Tf"];
    lines.forEach((s, i) => ops.push(`1 0 0 1 40 ${320 - 24 * i} Tm (${s}) Tj`));
    ops.push("ET");
    writeFileSync(source, makePdf([{ w: 612, h: 400, ops: ops.join("\n"), resources: "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>" }]));
    const words = popplerWords(source)[0];
    const boxOf = (text) => words.find((w) => w.text === text).box;
    const app = await openApp(source);
    try {
      const d = app.driver;
      // The whole copy and the one split over two lines.
      await redactAllFound(d, "TraceMonkey", 2, "Marked 2 matches for redaction. Apply them from the Document menu.", "Redact 1 page");
      await waitToast(d, (t) => t === "Redacted 1 page. Save to write the redacted file.", 180000, "no redacted message");
      // Before any save, the screen shows the page as redacted: black over
      // both parts of the split word and the whole one, the other words as they were.
      const win = windowsNamed("Vornelo PDF")[0];
      const dark = (shot, [x0, y0, x1, y1]) => {
        let n = 0;
        let all = 0;
        for (let y = Math.ceil(y0 * shot.k) + 1; y < Math.floor(y1 * shot.k) - 1; y++) {
          for (let x = Math.ceil(x0 * shot.k) + 1; x < Math.floor(x1 * shot.k) - 1; x++) {
            all++;
            if (Math.max(...shot.at(x, y)) < 80) n++;
          }
        }
        return n / Math.max(1, all);
      };
      const looks = async () => {
        const shot = await pageShot(d, win, 612);
        return ["Trace-", "Monkey", "TraceMonkey", "Other"].map((t) => dark(shot, boxOf(t)));
      };
      let seen = null;
      try {
        await d.wait(async () => {
          seen = await looks();
          return seen[0] > 0.95 && seen[1] > 0.95 && seen[2] > 0.95 && seen[3] < 0.5;
        }, 30000);
      } catch {
        assert.fail(`the page doesn't show the redaction: dark shares ${JSON.stringify(seen)}`);
      }
      await saveAndWait(d, "hyphen-redacted.pdf", 60000, out);
    } finally {
      await app.dispose();
    }
    const text = spawnSync("pdftotext", [out, "-"], { encoding: "utf8" }).stdout;
    assert.ok(!/trace|monkey/i.test(text), `a part of the word is read back: ${text}`);
    // The page was read back: the words beside the boxes are searchable.
    assert.ok(/readable/.test(text), `the page wasn't kept searchable: ${text}`);
  });

  test("redaction removes the secret from every object and stream of the saved file", async () => {
    const source = join(dir, "secret.pdf");
    const out = join(dir, "redacted.pdf");
    const text = (s) => `BT /F1 14 Tf 40 300 Td (${s}) Tj ET`;
    writeFileSync(
      source,
      buildPdf([
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [9 0 R] >> /Outlines 12 0 R /Dests << /detailspage [4 0 R /Fit] >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Font << /F1 7 0 R >> >> /Contents 5 0 R /Annots [8 0 R 10 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Font << /F1 7 0 R /F2 14 0 R >> >> /Contents 6 0 R /Annots [11 0 R] >>",
        { data: text("Cover page stays readable") },
        { data: `${text("Public words here")} BT /F2 16 Tf 40 250 Td (SECRET-4711) Tj ET ${text("Closing line").replace("300", "200")}` },
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Annot /Subtype /Link /Rect [40 280 240 320] /Border [0 0 0] /Dest [4 0 R /Fit] >>",
        "<< /FT /Tx /T (shared) /V (Same on both) /Kids [10 0 R 11 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /Parent 9 0 R /Rect [40 100 240 130] /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Widget /Parent 9 0 R /Rect [40 100 240 130] /P 4 0 R /TU (SECRET-4711) >>",
        "<< /Type /Outlines /First 13 0 R /Last 13 0 R /Count 1 >>",
        "<< /Title (Details page) /Parent 12 0 R /Dest [4 0 R /Fit] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
      ]),
    );
    const app = await openApp(source);
    const file = out;
    try {
      const d = app.driver;
      await redactAllFound(d, "SECRET-4711", 1, "Marked 1 match for redaction. Apply them from the Document menu.", "Redact 1 page");
      await waitToast(d, (t) => t === "Redacted 1 page. Save to write the redacted file.", 180000, "no redacted message");
      // The document now draws on two files, so Save asks where to write it.
      await saveAndWait(d, "redacted.pdf", 60000, out);
    } finally {
      await app.dispose();
    }
    // Every object, every stream decoded (all but the page picture), object streams unpacked.
    const qdf = join(dir, "secret-qdf.pdf");
    const r = spawnSync("qpdf", ["--qdf", "--object-streams=disable", "--decode-level=generalized", file, qdf], { encoding: "utf8" });
    assert.ok(r.status === 0 || r.status === 3, r.stderr);
    const all = readFileSync(qdf).toString("latin1");
    for (const needle of ["SECRET", "4711", "Courier"]) assert.ok(!all.includes(needle), `${needle} is in the file`);
    const words = await pageWords(file);
    assert.deepEqual(words[0], ["Cover", "page", "stays", "readable"]);
    const back = words[1].map((w) => w.toLowerCase());
    for (const w of ["public", "words", "here", "closing", "line"]) assert.ok(back.includes(w), `"${w}" not read back: ${back.join(" ")}`);
    // The field lives on with its widget on the first page only.
    const json = JSON.parse(spawnSync("qpdf", ["--json", file], { encoding: "utf8", maxBuffer: 64 << 20 }).stdout);
    const fields = json.acroform.fields;
    assert.deepEqual(fields.map((f) => [f.fullname, f.pageposfrom1]), [["shared", 1]]);
    // The bookmark to the redacted page, and the link on page 1, lead to the rebuilt page.
    assert.deepEqual(json.outlines.map((o) => [o.title, o.destpageposfrom1]), [["Details page", 2]]);
    const v1 = JSON.parse(spawnSync("qpdf", ["--json=1", "--json-key=objects", "--json-key=pages", file], { encoding: "utf8", maxBuffer: 64 << 20 }).stdout);
    const page2 = v1.pages[1].object;
    const annots = v1.objects[v1.pages[0].object]["/Annots"];
    const link = annots.map((a) => v1.objects[a]).find((a) => a["/Subtype"] === "/Link");
    const linkDest = link["/Dest"];
    assert.equal(linkDest[0], page2);
  });

  test("a rewrite that changes no page keeps the file's attachment and leaves its hidden layer hidden", async () => {
    const file = join(dir, "layers.pdf");
    writeFileSync(
      file,
      buildPdf([
        "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(notes.txt) 8 0 R] >> >> /OCProperties << /OCGs [6 0 R] /D << /Order [6 0 R] /OFF [6 0 R] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> /Properties << /L0 6 0 R >> >> >>",
        { data: "BT /F1 20 Tf 20 150 Td (Shown text) Tj ET /OC /L0 BDC 1 0 0 rg 0 0 200 100 re f EMC" },
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /OCG /Name (Hidden photo) >>",
        { dict: "/Type /EmbeddedFile", data: "attached notes" },
        "<< /Type /Filespec /F (notes.txt) /UF (notes.txt) /EF << /F 7 0 R >> >>",
      ]),
    );
    const app = await openApp(file);
    try {
      // An unchanged document is not written: a turn and back gives the save its work.
      await turnPage(app.driver, { back: true });
      await saveAndWait(app.driver, "layers.pdf");
    } finally {
      await app.dispose();
    }
    const info = spawnSync("pdfinfo", [file], { encoding: "utf8" }).stdout;
    assert.match(info, /Producer:\s+Vornelo PDF/, "the file was written by the save");
    const listed = spawnSync("pdfdetach", ["-list", file], { encoding: "utf8" }).stdout;
    assert.match(listed, /1: notes\.txt/, listed);
    const img = colourPage(file);
    const at = (150 * img.width + 100) * 3;
    assert.deepEqual([...img.pixels.subarray(at, at + 3)], [255, 255, 255], "the hidden layer is painted");
  });

  test("one rotation and Ctrl+S keep every entry of a damaged file: properties, form, hidden and signature fields, threads", async () => {
    const file = join(dir, "entries.pdf");
    const page = (annots, bead) =>
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 5 0 R /Resources << /Font << /F1 14 0 R >> >> /Annots [${annots}] /B [${bead}] >>`;
    const built = buildPdf(
      [
        // No /Type: the build's reader refuses the file, and the host repairs it.
        "<< /Pages 2 0 R /AcroForm << /Fields [6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 12 0 R 13 0 R] /CO [6 0 R 8 0 R 7 0 R] /SigFlags 3 /Q 1 /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 14 0 R /ZaDb 15 0 R >> >> /XFA 16 0 R >> /Threads [17 0 R] >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        page("6 0 R 9 0 R 10 0 R 12 0 R", "18 0 R"),
        page("7 0 R", "19 0 R"),
        { data: "BT /F1 12 Tf 10 280 Td (Entries) Tj ET" },
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (total) /V (10) /Rect [10 250 90 270] /P 3 0 R /DA (/Helv 10 Tf 0 g) >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (second) /V (on two) /Rect [10 250 90 270] /P 4 0 R /DA (/Helv 10 Tf 0 g) >>",
        "<< /FT /Tx /T (hidden) /V (42) >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /V 11 0 R /Rect [0 0 0 0] /F 2 /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (boxed) /V /Off /AS /Off /Rect [20 20 60 60] /MK << /BC [1 0 0] /BG [1 1 0] >> /BS << /W 2 >> /P 3 0 R >>",
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 10] /Contents <3082> /Name (Ann Signer) >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (turned) /V /Off /AS /Off /Rect [100 20 140 80] /MK << /R 90 /BC [0 0 1] /CA (4) >> /P 3 0 R >>",
        "<< /FT /Tx /T (ref) /V (ref value) /Kids [20 0 R] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>",
        { data: '<xdp:xdp xmlns:xdp="http://ns.adobe.com/xdp/"><xfa:datasets xmlns:xfa="http://www.xfa.org/schema/xfa-data/1.0/"><xfa:data><form><total>10</total></form></xfa:data></xfa:datasets></xdp:xdp>' },
        "<< /Type /Thread /F 18 0 R /I << /Title (Story) >> >>",
        "<< /Type /Bead /T 17 0 R /N 19 0 R /V 19 0 R /P 3 0 R /R [0 0 200 150] >>",
        "<< /Type /Bead /N 18 0 R /V 18 0 R /P 4 0 R /R [0 150 200 300] >>",
        "<< /Type /Annot /Subtype /Widget /Parent 13 0 R /Rect [0 0 10 10] >>",
      ],
      "/Info << /Title (Entries) /Company (Acme Ltd) /SourceModified (D:20200101000000) /Trapped /False >> ",
    );
    // Every offset of the cross-reference table points nowhere.
    writeFileSync(file, Buffer.from(built.toString("latin1").replace(/\d{10} 00000 n/g, "0000000003 00000 n").replace(/startxref\n\d+/, "startxref\n9"), "latin1"));
    const app = await openApp(file);
    const d = app.driver;
    try {
      await (await d.findElement({ css: '.editor-toolbar button[data-tooltip="Rotate right"]' })).click();
      await d.wait(
        () => d.executeScript(`const b = document.querySelector(".thumb-rail .thumb .thumb-page").getBoundingClientRect(); return b.width > b.height;`),
        10000,
        "page 1 never turned",
      );
      // The file carries a signature: the save says it breaks it, and goes on when told to.
      await d.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
      await d.wait(() => clickButton(d, "Save anyway"), 20000, "no question about the signature");
      await waitToast(d, (t) => t.startsWith("Saved entries.pdf"), 60000, "no saved message");
    } finally {
      await app.dispose();
    }
    const r = spawnSync("qpdf", ["--json=2", "--json-key=qpdf", "--json-key=pages", file], { encoding: "utf8", maxBuffer: 64 << 20 });
    assert.equal(r.status, 0, r.stderr);
    const json = JSON.parse(r.stdout);
    const objects = json.qpdf[1];
    const at = (v) => (typeof v === "string" && / R$/.test(v) ? (objects[`obj:${v}`]?.value ?? objects[`obj:${v}`]?.stream?.dict) : v);
    const trailer = objects.trailer.value;
    const root = at(trailer["/Root"]);
    assert.equal(root["/Type"], "/Catalog");
    const info = at(trailer["/Info"]);
    for (const [k, v] of Object.entries({ "/Title": "u:Entries", "/Company": "u:Acme Ltd", "/SourceModified": "u:D:20200101000000", "/Trapped": "/False", "/Producer": "u:Vornelo PDF" })) {
      assert.equal(info[k], v, `info ${k}`);
    }
    const form = at(root["/AcroForm"]);
    assert.equal(form["/SigFlags"], 3);
    assert.equal(form["/Q"], 1);
    assert.ok(at(form["/XFA"]), "the XFA packet is gone");
    const name = (ref) => String(at(ref)["/T"]).replace(/^u:/, "");
    assert.deepEqual(form["/CO"].map(name), ["total", "hidden", "second"]);
    const fields = Object.fromEntries(form["/Fields"].map((f) => [name(f), at(f)]));
    assert.deepEqual(Object.keys(fields).sort(), ["Signature1", "boxed", "hidden", "ref", "second", "total", "turned"]);
    assert.equal(fields.hidden["/V"], "u:42");
    assert.equal(fields.ref["/Kids"].length, 1);
    assert.equal(at(fields.Signature1["/V"])["/Contents"], "b:3082");
    // The thread's ring runs through both pages, each listing its bead.
    const pages = json.pages.map((p) => at(p.object));
    assert.equal(pages[0]["/Rotate"], 90);
    const thread = at(root["/Threads"][0]);
    const first = thread["/F"];
    const second = at(first)["/N"];
    assert.equal(at(second)["/N"], first);
    assert.deepEqual([pages[0]["/B"], pages[1]["/B"]], [[first], [second]]);
    assert.deepEqual([at(first)["/P"], at(second)["/P"]], json.pages.map((p) => p.object));
    const sigs = spawnSync("pdfsig", [file], { encoding: "utf8" }).stdout;
    assert.match(sigs, /Signature #1/, sigs);
  });

  test("after redacting page 1 the saved file keeps the title and a bookmark to page 1", async () => {
    const source = join(dir, "titled.pdf");
    const out = join(dir, "titled-redacted.pdf");
    const text = (s, y = 300) => `BT /F1 14 Tf 40 ${y} Td (${s}) Tj ET`;
    writeFileSync(
      source,
      buildPdf([
        "<< /Type /Catalog /Pages 2 0 R /Outlines 8 0 R /Lang (en-GB) >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Font << /F1 7 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Font << /F1 7 0 R >> >> /Contents 6 0 R >>",
        { data: `${text("Opening words")} ${text("HIDEME-93", 200)}` },
        { data: text("Second page") },
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Outlines /First 9 0 R /Last 10 0 R /Count 2 >>",
        "<< /Title (Start) /Parent 8 0 R /Next 10 0 R /Dest [3 0 R /Fit] >>",
        "<< /Title (Later) /Parent 8 0 R /Prev 9 0 R /Dest [4 0 R /Fit] >>",
        "<< /Title (Quarterly report) /Author (Ann Author) >>",
      ]).toString("latin1").replace("/Root 1 0 R", "/Root 1 0 R /Info 11 0 R"),
      "latin1",
    );
    const app = await openApp(source);
    try {
      const d = app.driver;
      await d.actions().keyDown(Key.CONTROL).sendKeys("f").keyUp(Key.CONTROL).perform();
      await (await d.findElement({ css: ".find-bar .find-input" })).sendKeys("HIDEME-93");
      await d.wait(async () => (await (await d.findElement({ css: "[data-testid=find-count]" })).getText()).endsWith("of 1"), 20000, "no match found");
      await d.wait(
        () => d.executeScript(`const b = [...document.querySelectorAll(".find-bar button")].find((b) => b.textContent.includes("Redact all")); if (!b || b.disabled) return false; b.click(); return true;`),
        20000,
        "no Redact all",
      );
      await waitToast(d, (t) => t.startsWith("Marked 1 match"), 20000, "nothing was marked");
      await openDialog(d, "Apply redactions");
      // Properties kept, no read-back: the rebuilt page is a picture only.
      for (const label of ["Keep the pages searchable", "Remove document properties"]) {
        await d.executeScript(
          `const l = [...document.querySelectorAll(".modal-backdrop label.check")].find((l) => l.textContent.includes(arguments[0])); l.querySelector("input").click();`,
          label,
        );
      }
      assert.ok(await clickButton(d, "Redact 1 page"));
      await waitToast(d, (t) => t === "Redacted 1 page. Save to write the redacted file.", 120000, "no redacted message");
      await saveAndWait(d, "titled-redacted.pdf", 60000, out);
    } finally {
      await app.dispose();
    }
    const info = spawnSync("pdfinfo", [out], { encoding: "utf8" }).stdout;
    assert.match(info, /Title:\s+Quarterly report\n/, info);
    assert.match(info, /Author:\s+Ann Author\n/, info);
    const json = JSON.parse(spawnSync("qpdf", ["--json", out], { encoding: "utf8", maxBuffer: 64 << 20 }).stdout);
    assert.deepEqual(json.outlines.map((o) => [o.title, o.destpageposfrom1]), [["Start", 1], ["Later", 2]]);
    const words = await pageWords(out);
    assert.deepEqual(words[1], ["Second", "page"]);
    assert.ok(!readFileSync(out).toString("latin1").includes("HIDEME"), "the redacted words are in the file");
  });
});
