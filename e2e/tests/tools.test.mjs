// The tools page in the real window, through the real GTK choosers, checked
// on the files written: merge (one input protected), split and a cancelled
// split, images to PDF, PDF to images (resolution, format, a source that an
// output would replace) and a cancelled conversion that writes nothing after
// the cancel.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { showPage } from "../lib/app.js";
import { answerChooser } from "../lib/chooser.js";
import { png } from "../lib/images.js";
import { labelledPdf, makePdf } from "../lib/pdf.js";
import { withApp } from "../lib/suite.js";
import { click, dismissToast, openTool, setInput, waitToast } from "../lib/toolsPage.js";

const pageCount = (file) => Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [file], { encoding: "utf8" }))[1]);
const pageSize = (file) => /Page size:\s+([\d.]+ x [\d.]+)/.exec(execFileSync("pdfinfo", [file], { encoding: "utf8" }))[1];
const pageTexts = (file) =>
  Array.from({ length: pageCount(file) }, (_, i) =>
    execFileSync("pdftotext", ["-f", String(i + 1), "-l", String(i + 1), file, "-"], { encoding: "utf8" }).trim(),
  );

// The pixel size an image file says it has (PNG header or JPEG frame).
function imageSize(file) {
  const b = readFileSync(file);
  if (b[0] === 0x89) return [b.readUInt32BE(16), b.readUInt32BE(20)];
  assert.deepEqual([b[0], b[1]], [0xff, 0xd8], `${file} is neither PNG nor JPEG`);
  for (let i = 2; i < b.length; ) {
    const marker = b[i + 1];
    if (marker >= 0xc0 && marker <= 0xc2) return [b.readUInt16BE(i + 7), b.readUInt16BE(i + 5)];
    i += 2 + b.readUInt16BE(i + 2);
  }
  throw new Error(`${file} has no frame header`);
}

describe("the tools page", () => {
  const suite = withApp({ prefix: "vno-tools-" });

  test("merges three PDFs, one unlocked through the password prompt, in list order", async () => {
    const d = suite.app.driver;
    writeFileSync(join(suite.dir, "a.pdf"), labelledPdf(["A1", "A2"]));
    writeFileSync(join(suite.dir, "b.pdf"), labelledPdf(["B1"]));
    writeFileSync(join(suite.dir, "plain-c.pdf"), labelledPdf(["C1", "C2"]));
    execFileSync("qpdf", ["--encrypt", "sesame", "owner", "256", "--", join(suite.dir, "plain-c.pdf"), join(suite.dir, "c.pdf")]);
    await openTool(d, "Merge");
    for (const name of ["b.pdf", "c.pdf", "a.pdf"]) {
      await click(d, "Add files");
      await answerChooser("Open", join(suite.dir, name));
      await d.wait(() => d.executeScript(`return [...document.querySelectorAll(".file-name")].some((e) => e.textContent === arguments[0])`, name), 10000);
    }
    // Put a.pdf first: move it up twice.
    for (let i = 0; i < 2; i++) {
      await d.executeScript(`document.querySelectorAll(".file-row")[2 - arguments[0]].querySelector('[aria-label="Move up"]').click()`, i);
    }
    assert.deepEqual(
      await d.executeScript(`return [...document.querySelectorAll(".file-name")].map((e) => e.textContent)`),
      ["a.pdf", "b.pdf", "c.pdf"],
    );
    await click(d, "Merge");
    const out = join(suite.dir, "merged-out.pdf");
    await answerChooser("Save", out, { save: true });
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".modal-backdrop .modal-title"); return t && t.textContent === "Password required"`),
      20000,
      "no password prompt",
    );
    const field = await d.findElement({ css: ".modal-body input[type=password]" });
    await field.sendKeys("sesame");
    await d.executeScript(`[...document.querySelectorAll(".modal-backdrop button")].find((b) => b.textContent === "Open").click()`);
    assert.equal(await waitToast(d, /^Merged/), "Merged 3 files into merged-out.pdf");
    assert.deepEqual(pageTexts(out), ["A1", "A2", "B1", "C1", "C2"]);
    await dismissToast(d);
  });

  test("splits every 2 pages, then by the ranges 3-1, 5 beside the first run's parts", async () => {
    const d = suite.app.driver;
    const src = join(suite.dir, "five.pdf");
    writeFileSync(src, labelledPdf(["P1", "P2", "P3", "P4", "P5"]));
    // Home's quick tile opens the panel.
    await d.executeScript(`[...document.querySelectorAll(".nav-btn")].find((b) => b.textContent === "Home").click()`);
    await d.executeScript(`[...document.querySelectorAll(".quick-card")].find((b) => b.querySelector(".quick-title").textContent === "Split").click()`);
    // The tools page loads when first shown.
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-panel .section-title")`), 20000, "no tool panel");
    assert.equal(await d.executeScript(`return document.querySelector(".tool-panel .section-title").textContent`), "Split a PDF");
    assert.equal(await d.executeScript(`return document.querySelector(".tool-tabs .chip.on").textContent`), "Split");
    await click(d, "Choose PDF");
    await answerChooser("Open", src);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-footer .tool-hint")?.textContent`), 20000);
    assert.equal(await d.executeScript(`return document.querySelector(".tool-hint").textContent`), "Creates 3 files: five_part1.pdf…");
    await click(d, "Split");
    assert.equal(await waitToast(d, /^Wrote/), `Wrote 3 files to ${suite.dir}`);
    assert.deepEqual(pageTexts(join(suite.dir, "five_part1.pdf")), ["P1", "P2"]);
    assert.deepEqual(pageTexts(join(suite.dir, "five_part2.pdf")), ["P3", "P4"]);
    assert.deepEqual(pageTexts(join(suite.dir, "five_part3.pdf")), ["P5"]);
    await dismissToast(d);

    // A second run into the same folder names its parts around the first run's.
    const first = ["five_part1.pdf", "five_part2.pdf", "five_part3.pdf"].map((n) => [n, readFileSync(join(suite.dir, n))]);
    await click(d, "Custom ranges");
    await setInput(d, "Ranges", "3-1, 5");
    await click(d, "Split");
    assert.equal(
      await waitToast(d, /^Wrote/),
      `Wrote 2 files to ${suite.dir}. 2 files got new names so they don't replace existing files`,
    );
    for (const [n, bytes] of first) assert.deepEqual(readFileSync(join(suite.dir, n)), bytes, `${n} is untouched`);
    assert.deepEqual(pageTexts(join(suite.dir, "five_part1 (2).pdf")), ["P3", "P2", "P1"]);
    assert.deepEqual(pageTexts(join(suite.dir, "five_part2 (2).pdf")), ["P5"]);
    await dismissToast(d);
  });

  // A split into one file per page of a new file `stem`.pdf in a new folder,
  // each page labelled with `label` and its number; left running.
  const startPageSplit = async (d, folder, stem, pages, label) => {
    mkdirSync(folder);
    const src = join(folder, `${stem}.pdf`);
    writeFileSync(src, labelledPdf(Array.from({ length: pages }, (_, i) => `${label}${i + 1}`)));
    await openTool(d, "Split");
    await click(d, "Choose PDF");
    await answerChooser("Open", src);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-footer .tool-hint")?.textContent`), 20000);
    await click(d, "One file per page");
    await click(d, "Split");
  };

  test("a split left while it runs is still at work on return, and shows what it wrote after ending unseen", async () => {
    const d = suite.app.driver;
    const folder = join(suite.dir, "split-long");
    // Enough parts that the split outlasts a trip to Home and back.
    const pages = 600;
    await startPageSplit(d, folder, "long", pages, "L");
    // The panel on screen, however many stay hidden beside it.
    const shown = () =>
      d.executeScript(`
        const p = [...document.querySelectorAll(".tool-panel")].find((p) => p.offsetParent !== null);
        return p && { title: p.querySelector(".section-title").textContent, file: p.querySelector(".tool-file")?.textContent ?? null,
                      busy: [...p.querySelectorAll("button")].some((b) => b.textContent === "Splitting…"),
                      hint: p.querySelector(".tool-footer")?.firstElementChild?.textContent ?? null,
                      result: p.querySelector(".tool-result")?.textContent ?? null };`);
    await showPage(d, "Home");
    await showPage(d, "Tools");
    const back = await shown();
    assert.match(back.hint ?? "", new RegExp(`^Part \\d+ of ${pages}…$`), "no progress shown on return");
    delete back.hint;
    assert.deepEqual(back, { title: "Split a PDF", file: "long.pdf", busy: true, result: null }, "the running split was lost");

    // Left again, it ends while the user is elsewhere; its result waits for them.
    await showPage(d, "Home");
    const parts = () => readdirSync(folder).filter((f) => /^long_part\d+\.pdf$/.test(f)).length;
    const end = Date.now() + 180000;
    while (parts() < pages && Date.now() < end) await sleep(250);
    assert.equal(parts(), pages);
    await waitToast(d, /^Wrote/);
    await dismissToast(d);
    await showPage(d, "Tools");
    await d.wait(async () => (await shown())?.result !== null, 20000, "no result row");
    const ended = await shown();
    delete ended.hint;
    assert.deepEqual(ended, { title: "Split a PDF", file: "long.pdf", busy: false, result: `Wrote ${pages} files to ${folder}` });
    assert.deepEqual(pageTexts(join(folder, `long_part${pages}.pdf`)), [`L${pages}`]);

    // Seen and left, the panel starts afresh next time.
    await showPage(d, "Home");
    await showPage(d, "Tools");
    assert.equal((await shown()).file, null);
  });

  test("a cancelled split keeps the parts written before it, names them, and writes no more", async () => {
    const d = suite.app.driver;
    const folder = join(suite.dir, "split-cancel");
    const total = 1500;
    await startPageSplit(d, folder, "many", total, "M");
    // Cancelled once some parts are on disk and more are to come.
    const partsOnDisk = () => readdirSync(folder).filter((n) => /^many_part\d+\.pdf$/.test(n)).length;
    const end = Date.now() + 60000;
    while (partsOnDisk() === 0 && Date.now() < end) await sleep(20);
    assert.match(await d.executeScript(`return document.querySelector(".tool-footer .tool-hint").textContent`), new RegExp(`^Part \\d+ of ${total}…$`));
    await click(d, "Cancel");
    const said = await waitToast(d, /^Cancelled/);
    const listed = await d.executeScript(`return [...document.querySelectorAll(".tool-written .file-name")].map((e) => e.textContent)`);
    assert.equal(said, `Cancelled: ${listed.length} of ${total} files written to ${folder}.`);
    assert.ok(listed.length >= 1 && listed.length < total, `listed ${listed.length}`);
    // The first parts in order, each a whole file holding its own page.
    assert.deepEqual(listed, Array.from({ length: listed.length }, (_, k) => `many_part${k + 1}.pdf`));
    const onDisk = () => readdirSync(folder).filter((n) => n !== "many.pdf").sort();
    assert.deepEqual(onDisk(), [...listed].sort(), "the folder holds other files than the parts listed");
    for (const [k, name] of listed.entries()) {
      execFileSync("qpdf", ["--check", join(folder, name)], { stdio: "pipe" });
      assert.deepEqual(pageTexts(join(folder, name)), [`M${k + 1}`], name);
    }
    await sleep(2000);
    assert.deepEqual(onDisk(), [...listed].sort(), "a part was written after the cancel");
    assert.equal(await d.executeScript(`return document.querySelector(".tool-panel .btn-primary")?.textContent`), "Split");
    await dismissToast(d);
  });

  test("puts a landscape image on a landscape A4 page", async () => {
    const d = suite.app.driver;
    writeFileSync(join(suite.dir, "wide.png"), png(400, 200));
    await openTool(d, "Images → PDF");
    await click(d, "Add images");
    await answerChooser("Open", join(suite.dir, "wide.png"));
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".file-row").length === 1`), 10000);
    await click(d, "Create PDF");
    const out = join(suite.dir, "wide-a4.pdf");
    await answerChooser("Save", out, { save: true });
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-result")`), 20000, "no result row");
    assert.equal(await d.executeScript(`return document.querySelector(".tool-result-saved").textContent`), "Saved wide-a4.pdf");
    assert.equal(pageCount(out), 1);
    assert.equal(pageSize(out), "841.89 x 595.28");
  });

  test("renders pages to PNG and JPEG at the chosen resolution, never over its source", async () => {
    const d = suite.app.driver;
    const sub = join(suite.dir, "img");
    execFileSync("mkdir", [sub]);
    // The source's real file is named like its first output would be; the
    // user picks it through a link.
    const real = join(sub, "doc_p001.png");
    const bytes = makePdf([
      { w: 612, h: 792, ops: "0 0 1 rg 0 0 612 792 re f" },
      { w: 300, h: 200, ops: "1 0 0 rg 0 0 300 200 re f" },
    ]);
    writeFileSync(real, bytes);
    symlinkSync("doc_p001.png", join(sub, "doc.pdf"));
    await openTool(d, "PDF → Images");
    await click(d, "Choose PDF");
    await answerChooser("Open", join(sub, "doc.pdf"));
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-file")`), 10000);
    await click(d, "72 dpi");
    await click(d, "Convert");
    const done = await waitToast(d, /^Saved/);
    // The set moves together to the first number free for all of it.
    assert.equal(done, `Saved 2 images to ${sub}. 2 files got new names so they don't replace existing files`);
    assert.deepEqual(readFileSync(real), bytes, "the source is untouched");
    assert.deepEqual(imageSize(join(sub, "doc_p001 (2).png")), [612, 792]);
    assert.deepEqual(imageSize(join(sub, "doc_p002 (2).png")), [300, 200]);
    await dismissToast(d);

    await click(d, "150 dpi");
    await click(d, "JPG");
    await setInput(d, "Pages", "1");
    await click(d, "Convert");
    assert.equal(await waitToast(d, /^Saved/), `Saved 1 image to ${sub}`);
    assert.deepEqual(imageSize(join(sub, "doc_p001.jpg")), [1275, 1650]);
    assert.deepEqual(readFileSync(real), bytes);
    await dismissToast(d);
  });

  test("a cancelled conversion writes nothing after the cancel and lists what it wrote", async () => {
    const d = suite.app.driver;
    const sub = join(suite.dir, "long");
    execFileSync("mkdir", [sub]);
    const src = join(sub, "long.pdf");
    const total = 60;
    writeFileSync(src, labelledPdf(Array.from({ length: total }, (_, i) => `Page ${i + 1}`), { w: 612, h: 792 }));
    await openTool(d, "PDF → Images");
    await click(d, "Choose PDF");
    await answerChooser("Open", src);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-file")`), 10000);
    await click(d, "300 dpi");
    await click(d, "Convert");
    await d.wait(
      () => d.executeScript(`return /^Page [3-9] of 60…$/.test(document.querySelector(".tool-hint").textContent)`),
      60000,
      "the run never reached page 3",
    );
    await click(d, "Cancel");
    const said = await waitToast(d, /^Cancelled/);
    const listed = await d.executeScript(`return [...document.querySelectorAll(".tool-written .file-name")].map((e) => e.textContent)`);
    assert.match(said, new RegExp(`^Cancelled: ${listed.length} of ${total} images written to `));
    assert.ok(listed.length >= 2 && listed.length < total, `listed ${listed.length}`);
    const onDisk = () => readdirSync(sub).filter((n) => n.endsWith(".png")).sort();
    assert.deepEqual(onDisk(), [...listed].sort());
    await sleep(2000);
    assert.deepEqual(onDisk(), [...listed].sort(), "nothing is written after the cancel");
    assert.equal(await d.executeScript(`return document.querySelector(".tool-primary, .btn-primary").textContent`), "Convert");
  });
});
