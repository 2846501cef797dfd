// The PDF-operation panels and batch processing in the real window, through
// the real GTK choosers, on files in a temporary folder, checked with qpdf,
// poppler and the files themselves: compress at each strength, protect with
// permissions and unlock again, grayscale, extract images, a batch whose one
// output is named like another of its files, and a batch of five files (one
// protected, one broken) into a folder reached through a link to the source
// folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

import { launch } from "../lib/app.js";
import { answerChooser } from "../lib/chooser.js";
import { buildPdf, labelledPdf } from "../lib/pdf.js";
import { scanPdf } from "../lib/scan.js";
import { click, dismissToast, openTool, setInput, toast, waitToast } from "../lib/toolsPage.js";

const photoJpeg = readFileSync(fileURLToPath(new URL("../../frontend/tests/fixtures/photo-170.jpg", import.meta.url)));

// A colourful 900 × 900 picture with a little noise, so it neither packs
// small as it is nor looks like flat colour after recompression.
function picture(n = 900, seed = 7) {
  const data = Buffer.alloc(n * n * 3);
  let s = seed;
  for (let i = 0; i < n; i++) {
    for (let j = 0; j < n; j++) {
      s = (s * 1103515245 + 12345) & 0x7fffffff;
      const o = (i * n + j) * 3;
      data[o] = (i * 255) / n;
      data[o + 1] = (j * 255) / n;
      data[o + 2] = 128 + ((s >> 16) % 64);
    }
  }
  return deflateSync(data);
}

// One 3-inch page: red text, the picture drawn 2 inches wide (450 dpi) and
// the JPEG photograph beside it.
function photoPdf(seed) {
  return buildPdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 216 216] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R /Im2 7 0 R >> >> >>",
    { data: "1 0 0 rg BT /F1 14 Tf 10 196 Td (Colour) Tj ET q 144 0 0 144 10 40 cm /Im1 Do Q q 50 0 0 50 160 40 cm /Im2 Do Q" },
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    { dict: "/Type /XObject /Subtype /Image /Width 900 /Height 900 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", data: picture(900, seed) },
    { dict: "/Type /XObject /Subtype /Image /Width 170 /Height 170 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", data: photoJpeg },
  ]);
}

// The same size text the panel shows.
function sizeText(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(0)} KB`;
  return `${(n / 1048576).toFixed(2)} MB`;
}

// The largest difference between two colour channels of any pixel when the
// first page is rendered.
function colourSpread(file) {
  const ppm = execFileSync("pdftoppm", ["-r", "40", "-f", "1", "-l", "1", file], { maxBuffer: 1 << 26 });
  // P6 header: magic, width, height, max value, each followed by white space.
  let at = 0;
  for (let fields = 0; fields < 4; fields++) {
    while (/\s/.test(String.fromCharCode(ppm[at]))) at++;
    while (!/\s/.test(String.fromCharCode(ppm[at]))) at++;
  }
  let spread = 0;
  for (let i = at + 1; i + 2 < ppm.length; i += 3) {
    spread = Math.max(spread, Math.abs(ppm[i] - ppm[i + 1]), Math.abs(ppm[i + 1] - ppm[i + 2]), Math.abs(ppm[i] - ppm[i + 2]));
  }
  return spread;
}

const isEncrypted = (file) => spawnSync("qpdf", ["--is-encrypted", file]).status === 0;
const pageRotation = (file) => Number(/Page rot:\s+(\d+)/.exec(execFileSync("pdfinfo", [file], { encoding: "utf8" }))[1]);

describe("the PDF-operation panels and batch", () => {
  let app;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-pdf-tools-"));
    writeFileSync(join(dir, "photo.pdf"), photoPdf(7));
    app = await launch();
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  const resultText = (d) =>
    d.wait(() => d.executeScript(`const r = document.querySelector(".tool-result"); return r && r.textContent`), 60000, "no result row");

  test("compresses at each strength, the sizes shown being those of the files", async () => {
    const d = app.driver;
    const src = join(dir, "photo.pdf");
    await openTool(d, "Compress");
    await click(d, "Choose PDF");
    await answerChooser("Open", src);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-file")`), 10000);
    const sizes = [];
    for (const strength of ["Low", "Medium", "High"]) {
      await click(d, strength);
      await click(d, "Compress");
      const out = join(dir, `photo-${strength}.pdf`);
      await answerChooser("Save", out, { save: true });
      const row = await resultText(d);
      const before = statSync(src).size;
      const after = statSync(out).size;
      assert.ok(after < before, `${strength}: ${after} of ${before}`);
      const percent = Math.max(0, Math.floor((1 - after / before) * 100 + 0.5));
      assert.equal(row, `Saved photo-${strength}.pdf${sizeText(before)} → ${sizeText(after)} (${percent}% smaller)Open`);
      assert.equal(spawnSync("qpdf", ["--check", out]).status, 0);
      sizes.push(after);
    }
    assert.ok(sizes[0] > sizes[1] && sizes[1] > sizes[2], `sizes ${sizes}`);
  });

  test("protects only with matching passwords, with the chosen permissions, and unlocks again", async () => {
    const d = app.driver;
    await openTool(d, "Protect");
    await click(d, "Choose PDF");
    await answerChooser("Open", join(dir, "photo.pdf"));
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-file")`), 10000);
    await setInput(d, "Password", "s3cret");
    await setInput(d, "Repeat password", "s3cret!");
    const mismatch = () => d.executeScript(`return document.querySelector(".tool-panel .text-danger")?.textContent ?? null`);
    const protectOff = () => d.executeScript(`return [...document.querySelectorAll(".tool-panel button")].find((b) => b.textContent === "Protect").disabled`);
    assert.equal(await mismatch(), "The passwords don't match.");
    assert.equal(await protectOff(), true);
    // 130 characters: more than a PDF password holds. Refused with its
    // reason before anything is written.
    const long = "p".repeat(130);
    await setInput(d, "Password", long);
    await setInput(d, "Repeat password", long);
    assert.equal(
      await mismatch(),
      "That password is too long: a PDF password can be at most 127 bytes, which is 127 letters or digits of the English alphabet, or 42 Chinese, Japanese or Korean characters.",
    );
    assert.equal(await protectOff(), true);
    await setInput(d, "Password", "s3cret");
    await setInput(d, "Repeat password", "s3cret");
    assert.equal(await mismatch(), null);
    // Printing off, copying stays on, editing stays off.
    await d.executeScript(`document.querySelector('.tool-panel [aria-label="Allow printing"]').click()`);
    await click(d, "Protect");
    const locked = join(dir, "locked.pdf");
    await answerChooser("Save", locked, { save: true });
    await resultText(d);
    assert.equal(isEncrypted(locked), true);
    const shown = execFileSync("qpdf", ["--show-encryption", "--password=s3cret", locked], { encoding: "utf8" });
    // No owner password was typed, yet the one typed is only the user's:
    // the restrictions bind it.
    assert.match(shown, /Supplied password is user password/);
    assert.doesNotMatch(shown, /Supplied password is owner password/);
    assert.match(shown, /print high resolution: not allowed/);
    assert.match(shown, /extract for any purpose: allowed/);
    assert.match(shown, /modify other: not allowed/);
    assert.match(shown, /AESv3/);
    assert.notEqual(spawnSync("qpdf", ["--password=wrong", "--check", locked]).status, 0);

    await openTool(d, "Unlock");
    await click(d, "Choose PDF");
    await answerChooser("Open", locked);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-file")`), 10000);
    await setInput(d, "Password", "nope");
    await click(d, "Unlock");
    assert.equal(await waitToast(d, /password/), "That password didn't work.");
    // The failure's notice goes once the user moves on to another tool.
    await click(d, "Merge", ".tool-tabs");
    assert.equal(await toast(d), null, "the error notice stayed on the next tool");
    await click(d, "Unlock", ".tool-tabs");
    await click(d, "Choose PDF");
    await answerChooser("Open", locked);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-file")`), 10000);
    await setInput(d, "Password", "s3cret");
    await click(d, "Unlock");
    const open = join(dir, "open.pdf");
    await answerChooser("Save", open, { save: true });
    await resultText(d);
    assert.equal(isEncrypted(open), false);
    assert.equal(spawnSync("qpdf", ["--check", open]).status, 0);
  });

  test("turns a colour page gray and extracts every image pdfimages lists", async () => {
    const d = app.driver;
    const src = join(dir, "photo.pdf");
    assert.ok(colourSpread(src) > 100, "the source has colour");
    await openTool(d, "Grayscale");
    await click(d, "Choose PDF");
    await answerChooser("Open", src);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-picked")`), 20000);
    await click(d, "Convert to grayscale");
    const gray = join(dir, "gray.pdf");
    await answerChooser("Save", gray, { save: true });
    await resultText(d);
    assert.ok(colourSpread(gray) <= 2, `colour left: ${colourSpread(gray)}`);

    const out = join(dir, "images");
    mkdirSync(out);
    await openTool(d, "Extract images");
    await click(d, "Choose PDF");
    await answerChooser("Open", src);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-picked")`), 20000);
    await click(d, "Change");
    await answerChooser("Choose a folder", out);
    await d.wait(() => d.executeScript(`return document.querySelector(".tool-panel .setting-hint span")?.textContent === arguments[0]`, out), 10000);
    await click(d, "Extract");
    const message = await d.wait(() => d.executeScript(`return document.querySelector(".tool-message")?.textContent`), 60000);
    const listed = execFileSync("pdfimages", ["-list", src], { encoding: "utf8" })
      .split("\n")
      .slice(2)
      .filter((line) => /^\s*\d+\s+\d+\s+image\s/.test(line)).length;
    const written = readdirSync(out).sort();
    assert.equal(written.length, listed);
    assert.equal(message, `Saved ${listed} images to ${out}`);
    assert.deepEqual(written, ["photo_p001_01.png", "photo_p001_02.jpg"]);
  });

  test("a batch with Replace writes no output over another file of the batch", async () => {
    const d = app.driver;
    const src = join(dir, "clash");
    mkdirSync(src);
    // a.pdf's output name is the second file's name.
    writeFileSync(join(src, "a.pdf"), labelledPdf(["first file"]));
    writeFileSync(join(src, "a_compressed.pdf"), labelledPdf(["second file"]));
    const before = new Map(["a.pdf", "a_compressed.pdf"].map((n) => [n, readFileSync(join(src, n))]));
    await openTool(d, "Batch");
    // One file first, so the folder dialog opens where the files are; the
    // folder's listing then adds the other.
    await click(d, "Add files");
    await answerChooser("Open", join(src, "a.pdf"));
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".file-row .file-name").length === 1`), 10000);
    await click(d, "Add folder");
    await answerChooser("Choose a folder", src);
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".file-row .file-name").length === 2`), 10000, "the folder's PDFs were never listed");
    await click(d, "Replace");
    await click(d, "Run batch");
    assert.equal(await waitToast(d, /^Batch finished/, 60000), "Batch finished: 2 done.");
    for (const [n, bytes] of before) assert.deepEqual(readFileSync(join(src, n)), bytes, `${n} is untouched`);
    assert.deepEqual(readdirSync(src).sort(), ["a.pdf", "a_compressed (2).pdf", "a_compressed.pdf", "a_compressed_compressed.pdf"]);
    const text = (n) => execFileSync("pdftotext", [join(src, n), "-"], { encoding: "utf8" }).trim();
    assert.equal(text("a_compressed (2).pdf"), "first file");
    assert.equal(text("a_compressed_compressed.pdf"), "second file");
    await dismissToast(d);
  });

  test("a batch through unlock, rotate, compress and grayscale never replaces a source and goes on past a broken file", async () => {
    const d = app.driver;
    const src = join(dir, "batch");
    mkdirSync(src);
    for (const [i, name] of ["a", "b", "c"].entries()) writeFileSync(join(src, `${name}.pdf`), photoPdf(11 + i));
    writeFileSync(join(dir, "plain-locked.pdf"), photoPdf(21));
    execFileSync("qpdf", ["--encrypt", "pw", "pw", "256", "--", join(dir, "plain-locked.pdf"), join(src, "locked.pdf")]);
    writeFileSync(join(src, "broken.pdf"), "%PDF-1.7\nthis is not a PDF at all\n");
    const names = ["a.pdf", "b.pdf", "broken.pdf", "c.pdf", "locked.pdf"];
    const before = new Map(names.map((n) => [n, readFileSync(join(src, n))]));
    // The output folder is the source folder by another name.
    const link = join(dir, "mirror");
    symlinkSync(src, link);

    await openTool(d, "Batch");
    // One file first: its folder becomes the output folder, where the folder
    // dialog opens; the folder's listing then adds the other four.
    await click(d, "Add files");
    await answerChooser("Open", join(src, "a.pdf"));
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".file-row .file-name").length === 1`), 10000);
    await click(d, "Add folder");
    await answerChooser("Choose a folder", src);
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".file-row .file-name").length === 5`), 10000, "the folder's PDFs were never listed");
    await click(d, "+ Unlock");
    // Unlock goes first: up past Compress.
    await d.executeScript(`document.querySelectorAll(".batch-step")[1].querySelector('[aria-label="Move up"]').click()`);
    await setInput(d, "Password of the files", "pw");
    await click(d, "+ Rotate all pages");
    await click(d, "+ Grayscale");
    // Rotate before Compress: move it up once.
    await d.executeScript(`document.querySelectorAll(".batch-step")[2].querySelector('[aria-label="Move up"]').click()`);
    assert.deepEqual(
      await d.executeScript(`return [...document.querySelectorAll(".batch-step-name")].map((e) => e.textContent)`),
      ["1. Unlock", "2. Rotate all pages", "3. Compress", "4. Grayscale"],
    );
    await click(d, "Change");
    await answerChooser("Choose a folder", link);
    // Every output would be its own source's name; even "Replace" keeps the sources.
    await setInput(d, "File names", "{name}");
    await click(d, "Replace");
    assert.equal(await d.executeScript(`return document.querySelector(".tool-footer .tool-hint").textContent`), "5 files ready");
    await click(d, "Run batch");
    assert.equal(await waitToast(d, /^Batch finished/, 240000), "Batch finished: 4 done, 1 failed.");

    const pills = await d.executeScript(
      `return Object.fromEntries([...document.querySelectorAll(".batch-files .file-row")].map((r) => [r.querySelector(".file-name").textContent, r.querySelector(".pill")?.textContent]))`,
    );
    assert.deepEqual(Object.keys(pills).sort(), names);
    for (const n of ["a.pdf", "b.pdf", "c.pdf", "locked.pdf"]) assert.equal(pills[n], "Done", n);
    assert.match(pills["broken.pdf"], /^Couldn.t read/);
    for (const [n, bytes] of before) assert.deepEqual(readFileSync(join(src, n)), bytes, `${n} is untouched`);
    assert.deepEqual(readdirSync(src).sort(), [...names, "a (2).pdf", "b (2).pdf", "c (2).pdf", "locked (2).pdf"].sort());
    for (const n of ["a", "b", "c", "locked"]) {
      const out = join(src, `${n} (2).pdf`);
      assert.equal(isEncrypted(out), false, n);
      assert.equal(pageRotation(out), 90, n);
      assert.ok(statSync(out).size < before.get(n === "locked" ? "locked.pdf" : `${n}.pdf`).length, `${n} is smaller`);
      assert.ok(colourSpread(out) <= 2, `${n} is gray`);
    }
  });
  test("a batch through OCR, To text, To images and Protect writes each output, and Cancel stops the rest", async () => {
    const d = app.driver;
    const src = join(dir, "scans");
    mkdirSync(src);
    writeFileSync(join(src, "memo.pdf"), scanPdf(["Quarterly invoice paid"]));
    await openTool(d, "Batch");
    await click(d, "Add files");
    await answerChooser("Open", join(src, "memo.pdf"));
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".file-row .file-name").length === 1`), 10000);
    await d.executeScript(`document.querySelector('.batch-step [aria-label="Remove step"]').click()`);
    for (const step of ["OCR", "To text", "To images", "Protect"]) await click(d, `+ ${step}`);
    await setInput(d, "New password", "batchpw");
    assert.deepEqual(
      await d.executeScript(`return [...document.querySelectorAll(".batch-step-name")].map((e) => e.textContent)`),
      ["1. OCR", "2. To text", "3. To images", "4. Protect"],
    );
    await click(d, "Run batch");
    assert.equal(await waitToast(d, /^Batch finished/, 240000), "Batch finished: 1 done.");
    assert.deepEqual(readdirSync(src).sort(), ["memo.pdf", "memo_ocr_protected.pdf", "memo_ocr_protected.txt", "memo_ocr_protected_p001.png"]);
    const out = join(src, "memo_ocr_protected.pdf");
    assert.equal(isEncrypted(out), true);
    const open = join(dir, "memo-open.pdf");
    execFileSync("qpdf", ["--password=batchpw", "--decrypt", out, open]);
    // The step's password is the user's only; the owner's is one no one knows.
    const shown = execFileSync("qpdf", ["--show-encryption", "--password=batchpw", out], { encoding: "utf8" });
    assert.match(shown, /Supplied password is user password/);
    assert.doesNotMatch(shown, /Supplied password is owner password/);
    assert.match(execFileSync("pdftotext", [open, "-"], { encoding: "utf8" }), /invoice/i, "the protected copy has no recognised text");
    assert.match(readFileSync(join(src, "memo_ocr_protected.txt"), "utf8"), /invoice/i, "the text file misses the recognised words");
    const image = readFileSync(join(src, "memo_ocr_protected_p001.png"));
    // The scan's page is 480 x 144 pt; the step's default is 150 dpi.
    assert.deepEqual([image.readUInt32BE(16), image.readUInt32BE(20)], [1000, 300]);
    await dismissToast(d);

    // Three more scans of six pages each; Cancel while the first is being read.
    const page = join(dir, "scan-page.pdf");
    writeFileSync(page, scanPdf(["Bright yellow garden"]));
    for (const n of ["one", "two", "three"]) execFileSync("qpdf", ["--empty", "--pages", ...Array(6).fill(page), "--", join(src, `${n}.pdf`)]);
    await click(d, "Clear");
    for (const n of ["one", "two", "three"]) {
      await click(d, "Add files");
      await answerChooser("Open", join(src, `${n}.pdf`));
      await d.wait(() => d.executeScript(`return [...document.querySelectorAll(".file-name")].some((e) => e.textContent === arguments[0])`, `${n}.pdf`), 10000);
    }
    const listed = readdirSync(src).sort();
    await click(d, "Run batch");
    await d.wait(
      () => d.executeScript(`return /^OCR/.test(document.querySelector(".batch-files .file-row .pill")?.textContent ?? "")`),
      60000,
      "the first file's OCR never showed",
    );
    await click(d, "Cancel");
    assert.equal(await waitToast(d, /^Batch finished/, 60000), "Batch finished: 0 done, 3 cancelled.");
    assert.deepEqual(
      await d.executeScript(`return [...document.querySelectorAll(".batch-files .file-row .pill")].map((p) => p.textContent)`),
      ["Cancelled", "Cancelled", "Cancelled"],
    );
    assert.deepEqual(readdirSync(src).sort(), listed, "a cancelled batch wrote files");
    await dismissToast(d);
  });
});
