// The OCR panel of the tools page in the real window: a PDF whose first page
// is a scan and whose second has text of its own is made searchable through
// the real choosers; pdftotext reads the scan's words from the copy, the
// digital page is left as it was, and the copy opened in the editor finds a
// recognised word with the find bar.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Key } from "selenium-webdriver";

import { answerChooser } from "../lib/chooser.js";
import { labelledPdf } from "../lib/pdf.js";
import { scanPdf } from "../lib/scan.js";
import { withApp } from "../lib/suite.js";
import { click, openTool, waitToast } from "../lib/toolsPage.js";

const pageText = (file, page) => execFileSync("pdftotext", ["-f", `${page}`, "-l", `${page}`, file, "-"], { encoding: "utf8" });

describe("the OCR panel", () => {
  const suite = withApp({ prefix: "vno-tools-ocr-" });

  test("makes the scanned page searchable, skips the digital one, and the copy's words are found in the editor", async () => {
    const d = suite.app.driver;
    const lines = ["Quarterly invoice paid", "Bright yellow garden"];
    writeFileSync(join(suite.dir, "page1.pdf"), scanPdf(lines));
    writeFileSync(join(suite.dir, "page2.pdf"), labelledPdf(["Digital already"]));
    const src = join(suite.dir, "scan.pdf");
    execFileSync("qpdf", ["--empty", "--pages", join(suite.dir, "page1.pdf"), join(suite.dir, "page2.pdf"), "--", src]);
    assert.equal(pageText(src, 1).trim(), "", "the scan has no text");

    await openTool(d, "OCR");
    await click(d, "Choose PDF");
    await answerChooser("Open", src);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-picked")`), 20000, "the file was never picked");
    assert.equal(await d.executeScript(`return document.querySelector(".tool-picked").textContent`), "scan.pdf · 2 pages");

    // A page list that doesn't fit stops before any dialog.
    const pages = await d.findElement({ css: '.tool-panel input[aria-label="Pages"]' });
    await pages.sendKeys("3");
    await click(d, "Make searchable");
    await waitToast(d, /^"3" is outside 1-2\.$/);
    await pages.sendKeys(Key.BACK_SPACE);
    await d.wait(() => d.executeScript(`return document.querySelector('.tool-panel input[aria-label="Pages"]').value === ""`), 5000);

    await click(d, "Make searchable");
    const out = join(suite.dir, "scan (OCR).pdf");
    await answerChooser("Save", out, { save: true });
    // Progress per page while it reads.
    await d.wait(() => d.executeScript(`const p = document.querySelector(".tool-panel [role=progressbar]"); return p && /^(Starting OCR…|Page \\d of 2)$/.test(p.getAttribute("aria-label"))`), 30000, "no progress shown");
    const row = await d.wait(() => d.executeScript(`const r = document.querySelector(".tool-result"); return r && r.textContent`), 240000, "no result row");
    assert.equal(row, "Saved scan (OCR).pdf1 page recognized, 1 already had textOpen");
    assert.ok(existsSync(out));

    const known = lines.join(" ").toLowerCase().split(" ");
    const read = pageText(out, 1).toLowerCase().split(/\s+/).filter(Boolean);
    const hits = known.filter((w) => read.includes(w));
    assert.ok(hits.length >= known.length - 1, `read only ${hits.join(", ")} from ${read.join(" ")}`);
    assert.equal(pageText(out, 2).trim(), "Digital already");

    // Opened from the result row (the tools page stays in view), the copy's recognised words are found.
    const word = hits.find((w) => w.length >= 5) ?? hits[0];
    await click(d, "Open", ".tool-result");
    await d.wait(() => d.executeScript(`return [...document.querySelectorAll(".nav-btn")].some((b) => b.textContent === "Editor1")`), 30000, "the copy never opened");
    await d.executeScript(`[...document.querySelectorAll(".nav-btn")].find((b) => b.textContent === "Editor1").click()`);
    await d.wait(() => d.executeScript(`const t = document.querySelector(".doc-tab.active .doc-tab-title"); return t && t.textContent === "scan (OCR).pdf"`), 10000, "the copy is not the active document");
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 2`), 30000, "no pages");
    await d.actions().keyDown(Key.CONTROL).sendKeys("f").keyUp(Key.CONTROL).perform();
    await d.wait(() => d.executeScript(`return document.activeElement && document.activeElement.matches(".find-input")`), 10000, "no find bar");
    await d.actions().sendKeys(word).perform();
    const count = () => d.executeScript(`const c = document.querySelector(".find-count"); return c ? c.textContent : null`);
    await d.wait(async () => /^1 of \d+$/.test((await count()) ?? ""), 20000).catch(async () => {
      throw new Error(`"${word}" was never found (count: ${await count()})`);
    });
  });
});
