// Bookmarks and links in the real window: the panel lists a PDF's outline,
// an entry takes the viewer to its page, and one without a target can't be
// picked; a web link opens in the desktop's browser once the user agrees.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch, makeHome } from "../lib/app.js";
import { buildPdf } from "../lib/pdf.js";

const W = 300;
const H = 400;

// Three pages, each with a blue square at its top left and its name in blue;
// bookmarks "One", "Three" (at the top of page 3) and "Nowhere" (no target).
// The first page links by name to the third (the name tree, as LaTeX writes
// it, with a /D dictionary) and to the second (the catalog's older /Dests).
function bookmarkedPdf() {
  const objects = [
    null,
    null,
    null,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  const pages = [];
  for (const name of ["First", "Second", "Third"]) {
    objects.push({ data: `0 0 1 rg 20 ${H - 120} 100 100 re f BT /F1 20 Tf 20 ${H / 2} Td (${name}) Tj ET` });
    const annots = pages.length === 0 ? " /Annots [99 0 R 100 0 R]" : "";
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${W} ${H}] /Resources << /Font << /F1 4 0 R >> >> /Contents ${objects.length} 0 R${annots} >>`,
    );
    pages.push(objects.length);
  }
  objects[0] =
    `<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R /Dests << /second [${pages[1]} 0 R /Fit] >>` +
    ` /Names << /Dests << /Names [(section.3) << /D [${pages[2]} 0 R /XYZ 0 ${H} null] >>] >> >> >>`;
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
  const links = objects.length + 1;
  objects.push(`<< /Type /Annot /Subtype /Link /Rect [150 ${H - 60} 250 ${H - 20}] /Border [0 0 0] /A << /S /GoTo /D (section.3) >> >>`);
  objects.push(`<< /Type /Annot /Subtype /Link /Rect [150 ${H - 120} 250 ${H - 80}] /Border [0 0 0] /Dest /second >>`);
  return buildPdf(objects.map((o) => (typeof o === "string" ? o.replaceAll("99 0 R", `${links} 0 R`).replaceAll("100 0 R", `${links + 1} 0 R`) : o)));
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

  test("links to named destinations take the viewer to their pages", async () => {
    const d = app.driver;
    for (const [which, to] of [[0, "3"], [1, "2"]]) {
      await d.executeScript(`document.querySelectorAll(".viewer .page-main")[0].scrollIntoView({ block: "start" })`);
      await d.wait(async () => (await pageCount(d)) === "1", 10000, "not back on the first page");
      await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main")[0].querySelectorAll(".pdf-link").length === 2`), 20000, "no links on the first page");
      const link = await d.executeScript(`return document.querySelectorAll(".viewer .page-main")[0].querySelectorAll(".pdf-link")[arguments[0]]`, which);
      await link.click();
      await d.wait(async () => (await pageCount(d)) === to, 10000, `link ${which + 1} didn't move to page ${to}`).catch(async (e) => {
        const t = await d.executeScript(`return document.querySelector(".toast")?.textContent ?? null`);
        throw new Error(`${e.message} (page ${await pageCount(d)}, message: ${t})`);
      });
    }
  });
});

describe("a web link", () => {
  let app;
  let dirs;

  before(async () => {
    dirs = makeHome();
    // The desktop's browser, as the user's settings name it: it notes the
    // address it was given and the environment it was started with.
    const browser = join(dirs.HOME, "browser.sh");
    writeFileSync(browser, `#!/bin/sh\nenv > "$HOME/browser-env.txt"\nprintf '%s' "$1" > "$HOME/browser-url.txt"\n`);
    chmodSync(browser, 0o755);
    mkdirSync(join(dirs.XDG_DATA_HOME, "applications"), { recursive: true });
    writeFileSync(
      join(dirs.XDG_DATA_HOME, "applications", "vno-test-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`,
    );
    writeFileSync(join(dirs.XDG_CONFIG_HOME, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=vno-test-browser.desktop\n");
    const file = join(dirs.HOME, "linked.pdf");
    writeFileSync(
      file,
      buildPdf([
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${W} ${H}] /Contents 4 0 R /Annots [5 0 R] >>`,
        { data: `0 0 1 rg 40 ${H - 140} 200 80 re f` },
        `<< /Type /Annot /Subtype /Link /Rect [40 ${H - 140} 240 ${H - 60}] /Border [0 0 0] /A << /S /URI /URI (https://example.org/vno?a=1) >> >>`,
      ]),
    );
    app = await launch({ args: [file], dirs });
  });
  after(async () => {
    await app?.dispose();
    rmSync(dirs.HOME, { recursive: true, force: true });
  });

  test("opens in the browser after the question, which runs without our web engine's settings", async () => {
    const d = app.driver;
    await d.wait(() => d.executeScript(`return !!document.querySelector(".pdf-link")`), 30000, "no link on the page");
    await d.findElement({ css: ".pdf-link" }).click();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".link-address")`), 10000, "no question before the link opens");
    assert.equal(await d.executeScript(`return document.querySelector(".link-address").textContent`), "https://example.org/vno?a=1");
    assert.equal(existsSync(join(dirs.HOME, "browser-url.txt")), false, "the browser started before the user agreed");
    await d.findElement({ xpath: "//button[text()='Open in browser']" }).click();
    const url = join(dirs.HOME, "browser-url.txt");
    await d.wait(async () => existsSync(url) && readFileSync(url, "utf8").length > 0, 15000, "the browser was never started");
    assert.equal(readFileSync(url, "utf8"), "https://example.org/vno?a=1");
    const env = readFileSync(join(dirs.HOME, "browser-env.txt"), "utf8").split("\n");
    assert.ok(env.includes(`HOME=${dirs.HOME}`), "the browser lost the user's environment");
    // Set by the program for its own web engine, never by the user here.
    for (const name of ["JSC_forceRAMSize", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_WEB_RENDER_DEVICE_FILE"]) {
      assert.ok(!env.some((line) => line.startsWith(`${name}=`)), `the browser inherited ${name}`);
    }
  });

  test("a page load the page didn't stop never replaces the program: web addresses are asked about, others dropped", async () => {
    const d = app.driver;
    const url = join(dirs.HOME, "browser-url.txt");
    rmSync(url, { force: true });
    await d.executeScript(`window.__stillHere = true`);
    // What a link the page failed to intercept does: the main frame is sent elsewhere.
    for (const address of ["file:///etc/hostname", "https://example.org/escaped"]) {
      await d.executeScript(`window.location.href = arguments[0]`, address);
      await d.sleep(1500);
      assert.equal(await d.executeScript(`return window.__stillHere === true && !!document.querySelector(".app-frame")`), true, `${address} replaced the page`);
    }
    // Only the web address is offered to the browser, after the question.
    await d.wait(() => d.executeScript(`return document.querySelector(".link-address")?.textContent ?? null`), 10000, "no question about the address");
    assert.equal(await d.executeScript(`return document.querySelector(".link-address").textContent`), "https://example.org/escaped");
    assert.equal(existsSync(url), false, "the browser started before the user agreed");
    await d.findElement({ xpath: "//button[text()='Open in browser']" }).click();
    await d.wait(async () => existsSync(url) && readFileSync(url, "utf8").length > 0, 15000, "the browser was never started");
    assert.equal(readFileSync(url, "utf8"), "https://example.org/escaped");
    assert.equal(await d.executeScript(`return window.__stillHere === true`), true);
  });
});
