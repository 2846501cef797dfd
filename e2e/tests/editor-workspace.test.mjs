// The editor workspace in the real window: a page turned from the toolbar, a
// crop drawn and given to "This page", a thumbnail dragged to the top, two
// pages copied into the other open document from the page menu; both saved
// and the files read back with qpdf, then one reopened. Every tool with a
// key is chosen by it. "Save as" with a password, an edit and a plain Save:
// the file stays encrypted and opens with that password. A protected file
// that may not be printed, opened with its user password, turned and saved
// with Ctrl+S: both of its passwords still open it and printing stays off.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Key, Origin } from "selenium-webdriver";

import { exe, launch, programEnv, waitForPageLayers } from "../lib/app.js";
import { answerChooser } from "../lib/chooser.js";
import { makePdf } from "../lib/pdf.js";

// Pages told apart by their heights.
const pageA = (h) => ({ w: 300, h, ops: "0.2 0.4 0.8 rg 20 20 100 100 re f" });

// Every page's MediaBox, CropBox and /Rotate, in order, as qpdf reads them.
function pagesOf(path, password) {
  const args = ["--json=2", "--json-key=pages", "--json-key=qpdf", path];
  if (password) args.unshift(`--password=${password}`);
  const r = spawnSync("qpdf", args, { encoding: "utf8", maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, r.stderr);
  const json = JSON.parse(r.stdout);
  const objects = json.qpdf[1];
  return json.pages.map((p) => {
    const dict = objects[`obj:${p.object}`].value;
    return { media: dict["/MediaBox"], crop: dict["/CropBox"], rotate: dict["/Rotate"] ?? 0 };
  });
}

const close = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} is not ${b}`);

describe("the editor workspace", () => {
  let app;
  let d;
  let dir;
  let fileA;
  let fileB;
  let savedB;

  const at = (c) => ({ x: Math.round(c.x), y: Math.round(c.y), origin: Origin.VIEWPORT });
  const key = (k, ...mods) => {
    let a = d.actions();
    for (const m of mods) a = a.keyDown(m);
    a = a.sendKeys(k);
    for (const m of mods) a = a.keyUp(m);
    return a.perform();
  };
  const click = async (css) => (await d.findElement({ css })).click();
  const byTip = (tip) => `.editor-toolbar button[data-tooltip="${tip}"]`;
  const toast = () => d.executeScript(`return document.querySelector(".toast")?.textContent ?? ""`);
  const waitToast = async (start, what) => {
    let seen = "";
    await d.wait(async () => (seen = await toast()).startsWith(start), 30000).catch(() => {
      throw new Error(`${what}: no "${start}" (shows "${seen}")`);
    });
  };
  const pageCount = () => d.executeScript(`return document.querySelector("[data-testid=page-count]")?.textContent ?? ""`);
  const showTab = async (path, pages) => {
    const tab = `.doc-tab[data-tooltip^="${path}"]`;
    await d.wait(() => d.executeScript(`return !!document.querySelector(arguments[0])`, tab), 20000, `no tab for ${path}`);
    await click(tab);
    await d.wait(async () => (await pageCount()) === `/ ${pages}`, 20000, `${path} never showed`);
    await waitForPageLayers(d);
  };
  const thumbs = () =>
    d.executeScript(
      `return [...document.querySelectorAll(".thumb-rail .thumb")].map((t) => { const r = t.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top, h: r.height }; })`,
    );
  // The shown page `i` in the viewer: its top-left in client pixels and pixels per point.
  const shownPage = (i, widthPt) =>
    d.executeScript(
      `const r = document.querySelectorAll(".viewer .page-main")[arguments[0]].getBoundingClientRect();
       return { left: r.left, top: r.top, k: r.width / arguments[1] };`,
      i,
      widthPt,
    );

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-ws-"));
    fileA = join(dir, "A.pdf");
    fileB = join(dir, "B.pdf");
    savedB = join(dir, "B-joined.pdf");
    writeFileSync(fileA, makePdf([pageA(400), pageA(410), pageA(420)]));
    writeFileSync(fileB, makePdf([{ w: 500, h: 500, ops: "" }]));
    app = await launch({ args: [fileA, fileB] });
    d = app.driver;
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".doc-tab").length === 2`), 30000, "two tabs never came");
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test("rotate, crop this page, drag a page to the top and copy two pages to the other document; the saved files hold it all", async () => {
    await showTab(fileA, 3);
    await click(byTip("Fit page (Ctrl+2)"));

    // Page 1 turned right from the toolbar (the current page is the target).
    let t = await thumbs();
    await d.actions().move(at(t[0])).click().perform();
    await click(byTip("Rotate right"));
    await d.wait(
      () => d.executeScript(`const b = document.querySelector(".thumb-rail .thumb .thumb-page").getBoundingClientRect(); return b.width > b.height;`),
      10000,
      "page 1 never turned",
    );

    // A crop box drawn on page 2, kept for that page alone.
    t = await thumbs();
    await d.actions().move(at(t[1])).click().perform();
    await key("c");
    await d.wait(() => d.executeScript(`return !!document.querySelector(".crop-bar")`), 5000, "no crop bar");
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 3`), 10000, "no pages");
    const p = await shownPage(1, 300);
    const from = { x: p.left + 30 * p.k, y: p.top + 40 * p.k };
    const to = { x: p.left + 230 * p.k, y: p.top + 340 * p.k };
    await d.actions().move(at(from)).press().move(at({ x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 })).move(at(to)).release().perform();
    await d.wait(
      () => d.executeScript(`return [...document.querySelectorAll(".crop-bar button")].some((b) => b.textContent === "This page")`),
      5000,
      "the crop bar offers no This page",
    );
    await d.findElement({ xpath: `//div[contains(@class,"crop-bar")]//button[text()="This page"]` }).click();
    await d.wait(
      () => d.executeScript(`return [...document.querySelectorAll(".crop-bar button")].some((b) => b.textContent === "Remove crop")`),
      5000,
      "the crop was not applied",
    );
    await key(Key.ESCAPE);
    await d.wait(() => d.executeScript(`return !document.querySelector(".crop-bar")`), 5000, "Escape kept the crop tool");

    // Page 3 dragged above page 1.
    t = await thumbs();
    await d
      .actions()
      .move(at(t[2]))
      .press()
      .move(at({ x: t[2].x, y: t[2].y - 12 }))
      .move(at({ x: t[0].x, y: t[0].top + 6 }))
      .pause(300)
      .move(at({ x: t[0].x, y: t[0].top + 4 }))
      .release()
      .perform();
    await d.wait(
      () => d.executeScript(`return document.querySelectorAll(".thumb-rail .thumb.selected").length === 1 && document.querySelector(".thumb-rail .thumb").classList.contains("selected")`),
      10000,
      "the dragged page is not first",
    );

    // The two pages now first, copied to B from the page menu.
    t = await thumbs();
    await d.actions().move(at(t[0])).click().perform();
    await d.actions().keyDown(Key.CONTROL).move(at(t[1])).click().keyUp(Key.CONTROL).perform();
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".thumb-rail .thumb.selected").length === 2`), 5000, "two thumbnails not selected");
    await d.actions().move(at(t[1])).contextClick().perform();
    const copyLabel = "Copy 2 pages to \u201CB.pdf\u201D";
    await d.findElement({ xpath: `//div[contains(@class,"context-menu")]//button[.//span[text()="${copyLabel}"]]` }).click();
    await waitToast("Copied 2 pages to B.pdf", "copy");

    await key("s", Key.CONTROL);
    await waitToast("Saved A.pdf", "save A");
    // B now holds pages of two files, so Save asks where it goes.
    await showTab(fileB, 3);
    await key("s", Key.CONTROL);
    await answerChooser("B\\.pdf now holds pages of another file\\. Choose where to save it\\.", savedB, { save: true });
    await waitToast("Saved B-joined.pdf", "save B");

    const a = pagesOf(fileA);
    assert.equal(a.length, 3);
    // In order: the former page 3, the turned page 1, the cropped page 2.
    assert.deepEqual(a[0].media, [0, 0, 300, 420]);
    assert.equal(a[0].rotate, 0);
    assert.deepEqual(a[1].media, [0, 0, 300, 400]);
    assert.equal(a[1].rotate, 90);
    // The crop, drawn from (30, 40) to (230, 340) from the top-left of a 410 high page.
    const [x0, y0, x1, y1] = a[2].crop;
    close(x0, 30, 2, "crop left");
    close(y0, 410 - 340, 2, "crop bottom");
    close(x1, 230, 2, "crop right");
    close(y1, 410 - 40, 2, "crop top");
    assert.deepEqual(a[2].media, a[2].crop);

    const b = pagesOf(savedB);
    assert.deepEqual(b.map((x) => x.media[3]), [500, 420, 400]);
    assert.deepEqual(b.map((x) => x.rotate), [0, 0, 90]);

    // Reopened in the running window, A shows its three pages with page 2 turned.
    await showTab(fileA, 3);
    await key("w", Key.CONTROL);
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".doc-tab").length === 1`), 10000, "A did not close");
    const later = spawnSync(exe, [fileA], { env: programEnv(app.dirs), timeout: 30000, encoding: "utf8" });
    assert.equal(later.status, 0, later.stderr);
    await showTab(fileA, 3);
    const turned = await d.executeScript(
      `return [...document.querySelectorAll(".viewer .page-main")].map((b) => { const r = b.getBoundingClientRect(); return r.width > r.height; })`,
    );
    assert.deepEqual(turned, [false, true, false]);
  });

  test("every tool with a key is chosen by it", async () => {
    await showTab(savedB, 3);
    await click(".viewer");
    const tools = [
      ["t", "text"],
      ["h", "highlight"],
      ["d", "ink"],
      ["s", "shape"],
      ["w", "whiteout"],
      ["n", "note"],
      ["p", "stamp"],
      ["c", "crop"],
      ["r", "redact"],
      ["e", "edittext"],
      ["v", "select"],
    ];
    const pressed = (sel) => d.executeScript(`return document.querySelector(arguments[0])?.getAttribute("aria-pressed")`, sel);
    for (const [k, id] of tools) {
      await key(k);
      await d.wait(async () => (await pressed(`button[data-tool="${id}"]`)) === "true", 5000).catch(async () => {
        const state = await d.executeScript(
          `return [document.activeElement.outerHTML.slice(0, 120), [...document.querySelectorAll("button[data-tool]")].map((b) => b.dataset.tool + ":" + b.getAttribute("aria-pressed")).join(" "), !!document.querySelector(".modal-backdrop")]`,
        );
        throw new Error(`${k} did not choose ${id}: ${JSON.stringify(state)}`);
      });
      if (id === "edittext") {
        // The one-time notice comes first; confirmed, it stays away.
        await d.findElement({ xpath: `//div[contains(@class,"modal")]//button[text()="Got it"]` }).click();
        await d.wait(() => d.executeScript(`return !document.querySelector(".modal-backdrop")`), 5000, "the notice stayed");
      }
    }
    for (const [k, mark] of [["k", "check"], ["x", "cross"], [".", "dot"], ["o", "circle"], ["l", "line"], ["b", "checkbox"]]) {
      await key(k);
      await d.wait(async () => (await pressed(`button[data-mark="${mark}"]`)) === "true", 5000, `${k} did not choose the ${mark} mark`);
    }
    await key(Key.ESCAPE);
    await d.wait(async () => (await pressed(`button[data-tool="select"]`)) === "true", 5000, "Escape did not go back to Select");
  });

  test("Save as with a password, then an edit and a plain Save: still encrypted, opens with the password", async () => {
    await showTab(savedB, 3);
    const out = join(dir, "locked.pdf");
    await click(byTip("Save as (Ctrl+Shift+S)"));
    await d.findElement({ xpath: `//label[contains(@class,"check-row")][.//b[text()="Protect with password"]]/input` }).click();
    const choose = await d.findElement({ xpath: `//button[text()="Choose location…"]` });
    assert.equal(await choose.isEnabled(), false, "enabled without a password");
    await (await d.findElement({ css: `input[placeholder="Password"]` })).sendKeys("s3cret");
    await (await d.findElement({ css: `input[placeholder="Repeat password"]` })).sendKeys("s3cre");
    await d.wait(() => d.executeScript(`return document.body.textContent.includes("The passwords don't match.")`), 5000, "no mismatch note");
    assert.equal(await choose.isEnabled(), false, "enabled while the passwords differ");
    await (await d.findElement({ css: `input[placeholder="Repeat password"]` })).sendKeys("t");
    await d.wait(() => choose.isEnabled(), 5000, "never enabled");
    await choose.click();
    await answerChooser("Save", out, { save: true });
    await waitToast("Saved locked.pdf", "save as");

    // An edit, then Save in place.
    const t = await thumbs();
    await d.actions().move(at(t[0])).click().perform();
    await click(byTip("Rotate right"));
    await d.wait(() => d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), 5000, "the turn made no change");
    await key("s", Key.CONTROL);
    await d.wait(() => d.executeScript(`return !document.querySelector(".doc-tab .dirty-dot")`), 30000, "the plain save never finished");

    const enc = spawnSync("qpdf", ["--show-encryption", "--password=s3cret", out], { encoding: "utf8" });
    assert.equal(enc.status, 0, enc.stderr);
    assert.match(enc.stdout, /R = 6/);
    assert.doesNotMatch(enc.stdout, /File is not encrypted/);
    assert.equal(spawnSync("qpdf", ["--requires-password", out]).status, 0, "opens without a password");
    assert.notEqual(spawnSync("qpdf", ["--check", "--password=wrong", out]).status, 0, "opens with a wrong password");
    const pages = pagesOf(out, "s3cret");
    assert.equal(pages.length, 3);
    // The edit after "Save as" is in the protected file.
    assert.deepEqual(pages.map((p) => p.rotate), [90, 0, 90]);
  });

  test("a file that may not be printed, opened with its user password, turned and saved: both passwords open it, printing stays off", async () => {
    const plain = join(dir, "plain.pdf");
    const file = join(dir, "restricted.pdf");
    writeFileSync(plain, makePdf([pageA(430), pageA(440)]));
    const made = spawnSync("qpdf", [plain, "--encrypt", "user1", "owner1", "256", "--print=none", "--", file], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    const later = spawnSync(exe, [file], { env: programEnv(app.dirs), timeout: 30000, encoding: "utf8" });
    assert.equal(later.status, 0, later.stderr);
    const title = () => d.executeScript(`return document.querySelector(".modal-backdrop .modal-title")?.textContent ?? null`);
    await d.wait(async () => (await title()) === "Password required", 20000, "no password prompt");
    await (await d.findElement({ css: ".modal-body input[type=password]" })).sendKeys("user1");
    await d.findElement({ xpath: `//div[contains(@class,"modal-backdrop")]//button[text()="Open"]` }).click();
    await showTab(file, 2);

    const t = await thumbs();
    await d.actions().move(at(t[0])).click().perform();
    await click(byTip("Rotate right"));
    await d.wait(() => d.executeScript(`return !!document.querySelector(".doc-tab.active .dirty-dot")`), 5000, "the turn made no change");
    await key("s", Key.CONTROL);
    await d
      .wait(() => d.executeScript(`return !document.querySelector(".doc-tab.active .dirty-dot")`), 30000)
      .catch(async () => assert.fail(`the save never finished (shows "${await toast()}")`));

    for (const [password, kind] of [["user1", "user"], ["owner1", "owner"]]) {
      const enc = spawnSync("qpdf", ["--show-encryption", `--password=${password}`, file], { encoding: "utf8" });
      assert.equal(enc.status, 0, `${password}: ${enc.stderr}`);
      assert.match(enc.stdout, new RegExp(`Supplied password is ${kind} password`), password);
      assert.match(enc.stdout, /R = 6/);
      assert.match(enc.stdout, /print low resolution: not allowed/, password);
      assert.match(enc.stdout, /print high resolution: not allowed/, password);
    }
    assert.deepEqual(pagesOf(file, "user1").map((p) => p.rotate), [90, 0]);
  });
});
