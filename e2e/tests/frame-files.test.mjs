// Files coming into the running window, and the work kept across an
// unexpected end: a file named at launch opens straight into its document,
// without the home screen drawn first, whatever its name holds, and a reload
// isn't told of it again; one that can't be opened leaves its
// error over a usable home screen; a later launch hands its PDF over and the password prompt
// guards a protected one, while one other readers open without a password
// opens and saves without it; later launches of an open file by another path
// reach its one tab; a save through a link writes the link's target and a
// read-only file is refused; autosaved work is offered back after SIGKILL
// (and again after a second SIGKILL right after the restore) and takes
// over the tab of its reopened file, so one tab saves it (restored work
// over a file changed on disk since asks where to save); the close
// guard asks before unsaved work is lost and "Close anyway" leaves no
// snapshot behind; a save leaves an unchanged signed file signed, asks
// before it would break the signature or write over a file another program
// replaced, and reaches both names of a file that has two.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { chmodSync, copyFileSync, linkSync, lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, renameSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { gunzipSync } from "node:zlib";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { exe, launch, makeHome, programEnv, showPage, turnPage, waitForPageLayers, windowsNamed, xdotool } from "../lib/app.js";
import { answerChooser, waitForWindow } from "../lib/chooser.js";
import { corpusPath } from "../lib/corpus.js";
import { buildPdf, makePdf, pageWidths } from "../lib/pdf.js";
import { dragFirstThumbToEnd, launchWithAutosavedMove, solid } from "../lib/autosave.js";
import { withApp } from "../lib/suite.js";

const here = dirname(fileURLToPath(import.meta.url));
const fixture = join(here, "..", "..", "frontend", "tests", "fixtures", "user-password.pdf");

const dialogTitle = (d) =>
  d.executeScript(`const t = document.querySelector(".modal-backdrop .modal-title"); return t ? t.textContent : null;`);

async function clickButton(d, text) {
  const ok = await d.executeScript(
    `const b = [...document.querySelectorAll(".modal-backdrop button")].find((b) => b.textContent === arguments[0]);
     if (!b || b.disabled) return false; b.click(); return true;`,
    text,
  );
  assert.ok(ok, `no enabled button "${text}"`);
}

async function typeInto(d, selector, text) {
  const field = await d.findElement({ css: selector });
  await field.clear();
  await field.sendKeys(text);
}

describe("a file named at launch", () => {
  const suite = withApp({ prefix: "vno-frame-", launched: false });

  test("opens straight into its document, whatever its name holds; a reload isn't told of it again", async () => {
    // Every character that could end a string or a line in the host's script.
    const name = `it's "q" \\ \u2028 <script> \n 日本.pdf`;
    const file = join(suite.dir, name);
    writeFileSync(file, makePdf([{ w: 300, h: 300, ops: "0 0 1 rg 0 0 300 300 re f" }]));
    suite.app = await launch({ args: [file] });
    const d = suite.app.driver;
    await waitForPageLayers(d);
    assert.equal(await d.executeScript(`return document.querySelectorAll(".doc-tab").length`), 1);
    // The whole name is the title: the backslash in it is no folder.
    assert.equal(await d.executeScript(`return document.querySelector(".doc-tab-title").textContent`), name);
    assert.equal(await d.executeScript(`return performance.getEntriesByName("vno-home-shown").length`), 0, "the home screen was drawn");
    assert.deepEqual(await d.executeScript(`return window.__VNO_LAUNCH_FILES__`), [file]);
    // Taken once: a reload is told of no waiting file, and the take hands out nothing.
    await d.executeScript(`location.reload()`);
    await suite.app.waitForReload();
    assert.equal(await d.executeScript(`return window.__VNO_LAUNCH_FILES__ === undefined`), true);
    assert.deepEqual(await suite.app.invoke("get_launch_files"), { ok: true, value: [] });
    await suite.app.dispose();
    suite.app = null;
  });

  test("with a page tree tens of thousands of levels deep, opened beside unsaved work, is refused in a sentence; the program and the work stay", async () => {
    const mine = join(suite.dir, "wide-narrow.pdf");
    writeFileSync(mine, makePdf([{ w: 400, h: 300, ops: solid(400, 300) }, { w: 200, h: 300, ops: solid(200, 300) }]));
    // 30,000 nodes, each the only kid of the one before, over one page.
    const levels = 30000;
    const objects = ["<< /Type /Catalog /Pages 2 0 R >>"];
    for (let i = 0; i < levels; i++) {
      objects.push(`<< /Type /Pages /Kids [${i + 3} 0 R] /Count 1${i ? ` /Parent ${i + 1} 0 R` : ""} >>`);
    }
    objects.push(`<< /Type /Page /Parent ${levels + 1} 0 R /MediaBox [0 0 200 200] >>`);
    const deep = join(suite.dir, "deep.pdf");
    writeFileSync(deep, buildPdf(objects));

    suite.app = await launch({ args: [mine] });
    const d = suite.app.driver;
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 2`), 20000);
    await dragFirstThumbToEnd(d);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), 10000, "the page did not move");

    // Opened from outside, as a file manager hands a file to the running program.
    const later = spawnSync(exe, [deep], { env: programEnv(suite.app.dirs), timeout: 30000, encoding: "utf8" });
    assert.equal(later.status, 0, later.stderr);
    await d.wait(
      () =>
        d.executeScript(
          `const t = document.querySelector(".toast-error"); return !!t && /^Couldn.t open deep\.pdf: This PDF has a page tree too deep to read\./.test(t.textContent)`,
        ),
      30000,
      "no refusal of the deep file",
    );
    assert.deepEqual(await suite.app.invoke("get_launch_files"), { ok: true, value: [] }, "the host no longer answers");
    assert.equal(await d.executeScript(`return document.querySelectorAll(".doc-tab").length`), 1);
    assert.ok(await d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), "the work lost its unsaved mark");

    // The work saves as it stood: the narrow page first.
    await d.actions().keyDown("\uE009").sendKeys("s").keyUp("\uE009").perform();
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".toast"); return t && t.textContent.startsWith("Saved wide-narrow.pdf")`),
      20000,
      "no saved message",
    );
    assert.deepEqual(pageWidths(mine), [200, 400]);
    await suite.app.dispose();
    suite.app = null;
  });

  test("that can't be opened shows its error over a usable home screen", async () => {
    const broken = join(suite.dir, "broken.pdf");
    writeFileSync(broken, "%PDF-1.7\nthis is not a PDF at all\n");
    suite.app = await launch({ args: [broken] });
    const d = suite.app.driver;
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".toast-error"); return !!t && /^Couldn.t open broken\.pdf: /.test(t.textContent)`),
      20000,
      "no error for the broken file",
    );
    await d.wait(() => d.executeScript(`return !!document.querySelector(".home-pane .drop-zone")`), 10000, "no home screen");
    // Still usable: another page and back.
    await showPage(d, "Settings");
    await showPage(d, "Home");
    assert.equal(await d.executeScript(`return document.querySelectorAll(".doc-tab").length`), 0);
  });
});

describe("a later launch with a protected PDF", () => {
  const suite = withApp({ prefix: "vno-frame-" });

  test("asks for the password, says when it is wrong and opens with the right one", async () => {
    const d = suite.app.driver;
    const file = join(suite.dir, "locked.pdf");
    copyFileSync(fixture, file);
    const later = spawnSync(exe, [file], { env: programEnv(suite.app.dirs), timeout: 30000, encoding: "utf8" });
    assert.equal(later.status, 0, later.stderr);
    await d.wait(async () => (await dialogTitle(d)) === "Password required", 20000, "no password prompt");
    const body = await d.executeScript(`return document.querySelector(".modal-body").textContent`);
    assert.match(body, /^locked\.pdf is protected\. Enter its password to open it\./);
    await typeInto(d, ".modal-body input[type=password]", "wrong");
    await clickButton(d, "Open");
    await d.wait(
      () => d.executeScript(`const e = document.querySelector(".modal-body .text-danger"); return e && e.textContent`),
      20000,
      "no retry message",
    );
    assert.equal(
      await d.executeScript(`return document.querySelector(".modal-body .text-danger").textContent`),
      "That password didn't work. Try again.",
    );
    assert.equal(await d.executeScript(`return document.querySelector(".modal-body input").value`), "");
    await typeInto(d, ".modal-body input[type=password]", "open sesame");
    await clickButton(d, "Open");
    await d.wait(
      () => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 2`),
      20000,
      "the protected PDF never opened",
    );
    assert.equal(await dialogTitle(d), null);
    assert.equal(await d.executeScript(`return document.querySelector(".doc-tab.active .doc-tab-title").textContent`), "locked.pdf");
  });
});

describe("later launches with files other readers open without a password", () => {
  const suite = withApp({ prefix: "vno-frame-" });

  const fixtures = join(here, "..", "..", "frontend", "tests", "fixtures");
  const cases = [
    // An empty user password (an owner password only).
    { name: "owner-only.pdf", from: corpusPath("empty_protected.pdf"), attachments: [] },
    // Encryption of the attachments alone, the pages plain.
    // Its attachment's bytes stay encrypted, so the save keeps that encryption.
    { name: "attachments-only.pdf", from: join(fixtures, "attachments-encrypted.pdf"), text: "Attachments only", attachments: ["notes.txt"], password: "attach" },
    // A stale Encrypt entry the renderer's repair finds, which qpdf and poppler pass over.
    { name: "stale-encrypt.pdf", from: join(fixtures, "stale-encrypt.pdf"), text: "Stale encryption", attachments: ["notes.txt"] },
  ];
  for (const c of cases) {
    test(`${c.name} opens without the password prompt and saves its pages unprotected with its attachments`, async () => {
      const d = suite.app.driver;
      const file = join(suite.dir, c.name);
      copyFileSync(c.from, file);
      const later = spawnSync(exe, [file], { env: programEnv(suite.app.dirs), timeout: 30000, encoding: "utf8" });
      assert.equal(later.status, 0, later.stderr);
      // Whichever comes first: the prompt, or the file's own tab with its page.
      const seen = await d.wait(
        () =>
          d.executeScript(
            `const t = document.querySelector(".modal-backdrop .modal-title");
             if (t) return "dialog: " + t.textContent;
             const tab = document.querySelector(".doc-tab.active .doc-tab-title");
             return tab && tab.textContent === arguments[0] && document.querySelector(".viewer .page-main .ov-root") ? "opened" : null;`,
            c.name,
          ),
        30000,
        "neither the document nor a dialog showed",
      );
      assert.equal(seen, "opened");
      // An unchanged document is not written: a turn and back gives the save its work.
      await turnPage(d, { back: true });
      await d.actions().keyDown("\uE009").sendKeys("s").keyUp("\uE009").perform();
      await d.wait(
        () => d.executeScript(`const t = document.querySelector(".toast"); return !!t && t.textContent.startsWith("Saved " + arguments[0])`, c.name),
        60000,
        "no saved message",
      );
      assert.equal(await dialogTitle(d), null);
      const info = spawnSync("pdfinfo", [file], { encoding: "utf8" });
      assert.match(info.stdout, /Producer:\s+Vornelo PDF/, "the file was written by the save");
      assert.match(info.stdout, /Encrypted:\s+no/);
      const pw = c.password === undefined ? [] : [`--password=${c.password}`];
      const check = spawnSync("qpdf", [...pw, "--check", file], { encoding: "utf8" });
      assert.equal(check.status, 0, check.stdout + check.stderr);
      if (c.password === undefined) assert.match(check.stdout, /File is not encrypted/);
      else {
        // The attachment is the file's own bytes, under the file's own key.
        const show = (f, args) => spawnSync("qpdf", [...pw, ...args, f], { encoding: "latin1" }).stdout;
        assert.match(show(file, ["--show-encryption"]), /file encryption method: AESv3/);
        assert.equal(show(file, ["--show-attachment=notes.txt"]), show(c.from, ["--show-attachment=notes.txt"]));
      }
      if (c.text) assert.equal(spawnSync("pdftotext", [file, "-"], { encoding: "utf8" }).stdout.trim(), c.text);
      const listed = spawnSync("pdfdetach", ["-list", file], { encoding: "utf8" }).stdout;
      assert.deepEqual(listed.split("\n").slice(1).map((l) => l.replace(/^\s*\d+:\s*/, "").trim()).filter(Boolean), c.attachments);
      if (c.attachments.length > 0) {
        const shown = spawnSync("qpdf", [...pw, "--list-attachments", file], { encoding: "utf8" });
        assert.match(shown.stdout, /^notes\.txt -> /);
      }
    });
  }
});

describe("one file, one tab", () => {
  const suite = withApp({ prefix: "vno-frame-", launched: false });

  const tabTitles = (d) => d.executeScript(`return [...document.querySelectorAll(".doc-tab .doc-tab-title")].map((t) => t.textContent)`);

  test("later launches of the open file by another spelling or through a linked folder reach its tab", async () => {
    const real = join(suite.dir, "real");
    mkdirSync(real);
    const letter = join(real, "letter.pdf");
    writeFileSync(letter, makePdf([{ w: 300, h: 300, ops: "0 0 1 rg 0 0 300 300 re f" }]));
    writeFileSync(join(real, "other.pdf"), makePdf([{ w: 200, h: 300, ops: "" }]));
    symlinkSync(real, join(suite.dir, "linked"));
    suite.app = await launch({ args: [letter] });
    const d = suite.app.driver;
    await d.wait(async () => (await tabTitles(d)).length === 1, 20000, "letter.pdf never opened");
    for (const [arg, cwd] of [["./letter.pdf", real], [join(suite.dir, "linked", "letter.pdf"), suite.dir], ["other.pdf", real]]) {
      const later = spawnSync(exe, [arg], { env: programEnv(suite.app.dirs), cwd, timeout: 30000, encoding: "utf8" });
      assert.equal(later.status, 0, later.stderr);
    }
    // The hand-overs arrive in order: once other.pdf is open, the two before it were handled.
    await d.wait(async () => (await tabTitles(d)).includes("other.pdf"), 20000, "other.pdf never opened");
    await d.sleep(500);
    assert.deepEqual(await tabTitles(d), ["letter.pdf", "other.pdf"]);
    const recent = await suite.app.invoke("get_recent_files");
    assert.ok(recent.ok);
    assert.deepEqual(recent.value.map((r) => r.path).sort(), [letter, join(real, "other.pdf")].sort());
  });
});

describe("saving a file opened through a link", () => {
  const suite = withApp({ prefix: "vno-frame-", launched: false });

  test("changes the link's target and keeps the link; a read-only file is refused with the reason", async () => {
    mkdirSync(join(suite.dir, "store"));
    const target = join(suite.dir, "store", "wide-narrow.pdf");
    const link = join(suite.dir, "wide-narrow.pdf");
    writeFileSync(target, makePdf([{ w: 400, h: 300, ops: solid(400, 300) }, { w: 200, h: 300, ops: solid(200, 300) }]));
    symlinkSync("store/wide-narrow.pdf", link);
    suite.app = await launch({ args: [link] });
    const d = suite.app.driver;
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 2`), 20000);
    const wideFirst = await firstThumbWidth(d);
    await dragFirstThumbToEnd(d);
    await d.wait(async () => (await firstThumbWidth(d)) < wideFirst * 0.8, 10000, "the page did not move");
    await d.actions().keyDown("\uE009").sendKeys("s").keyUp("\uE009").perform();
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".toast"); return t && t.textContent.startsWith("Saved wide-narrow.pdf")`),
      20000,
      "no saved message",
    );
    assert.ok(lstatSync(link).isSymbolicLink(), "the link is still a link");
    assert.equal(readlinkSync(link), "store/wide-narrow.pdf");
    assert.deepEqual(pageWidths(target), [200, 400]);

    // Read-only now: the save says why and the file keeps its bytes.
    chmodSync(target, 0o444);
    const kept = readFileSync(target);
    await dragFirstThumbToEnd(d);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), 10000, "the page did not move");
    await d.actions().keyDown("\uE009").sendKeys("s").keyUp("\uE009").perform();
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".toast-error"); return !!t && t.textContent.startsWith("Couldn't save")`),
      20000,
      "no refusal",
    );
    assert.match(
      await d.executeScript(`return document.querySelector(".toast-error").textContent`),
      /wide-narrow\.pdf is read-only, so it was not changed\. Save a copy under another name, or make the file writable first\./,
    );
    assert.deepEqual(readFileSync(target), kept);
    assert.ok(lstatSync(link).isSymbolicLink());
    assert.ok(await d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), "the work is still unsaved");
  });
});

// The program's own process: WebKitWebDriver → wrapper shell → program.
function programPid(app) {
  const child = (pid) => spawnSync("ps", ["-o", "pid=", "--ppid", String(pid)], { encoding: "utf8" }).stdout.trim().split(/\s+/)[0];
  return Number(child(child(app.driverProcess.pid)));
}

const firstThumbWidth = (d) =>
  d.executeScript(`return document.querySelector(".viewer .page-main").getBoundingClientRect().width`);

describe("unsaved work", () => {
  const suite = withApp({ prefix: "vno-frame-", launched: false, home: true });

  test("is offered back after SIGKILL, and the close guard lets it go on request", async () => {
    const file = join(suite.dir, "wide-narrow.pdf");
    suite.app = await launchWithAutosavedMove(file, suite.dirs);
    let d = suite.app.driver;
    process.kill(programPid(suite.app), "SIGKILL");
    await suite.app.quit();

    suite.app = await launch({ dirs: suite.dirs });
    d = suite.app.driver;
    await d.wait(async () => (await dialogTitle(d)) === "Restore unsaved work?", 20000, "no restore offer");
    const row = await d.executeScript(`return document.querySelector(".restore-row").textContent`);
    assert.match(row, /^wide-narrow\.pdf · 2 pages · autosaved /);
    // The start reopened the file from disk; the restore takes over its tab.
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".doc-tab").length === 1`), 20000, "the file wasn't reopened");
    // A second crash right after the restore, before any autosave of the
    // restored document: the work is offered again.
    await d.executeScript(`localStorage.setItem("vno-pdf-autosave", JSON.stringify({ on: false, every: 15 }))`);
    await clickButton(d, "Restore document");
    await d.wait(() => d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), 20000, "nothing restored");
    process.kill(programPid(suite.app), "SIGKILL");
    await suite.app.quit();

    suite.app = await launch({ dirs: suite.dirs });
    d = suite.app.driver;
    await d.wait(async () => (await dialogTitle(d)) === "Restore unsaved work?", 20000, "the restored work was lost by the second crash");
    await d.executeScript(`localStorage.setItem("vno-pdf-autosave", JSON.stringify({ on: true, every: 15 }))`);
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".doc-tab").length === 1`), 20000, "the file wasn't reopened");
    await clickButton(d, "Restore document");
    await d.wait(() => d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), 20000, "nothing restored");
    await d.sleep(500);
    assert.equal(await d.executeScript(`return document.querySelectorAll(".doc-tab").length`), 1, "one tab for the file");
    assert.equal(await d.executeScript(`return document.querySelector(".doc-tab").getAttribute("aria-selected")`), "true");
    assert.equal(await d.executeScript(`return document.querySelector(".doc-tab .doc-tab-title").textContent`), "wide-narrow.pdf");
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 2`), 20000);
    const w0 = await firstThumbWidth(d);
    const w1 = await d.executeScript(`return document.querySelectorAll(".viewer .page-main")[1].getBoundingClientRect().width`);
    assert.ok(w0 < w1, "the restored document kept the moved page order");
    assert.ok(await d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), "restored work is unsaved");

    // Closing the window asks first; Go back keeps it open.
    await d.executeScript(`document.querySelector(".win-btn.win-close").click()`);
    await d.wait(async () => (await dialogTitle(d)) === "Unsaved changes", 10000, "no close question");
    assert.equal(
      await d.executeScript(`return document.querySelector(".modal-body").textContent`),
      "1 document has unsaved changes. Close Vornelo PDF and lose them?",
    );
    await clickButton(d, "Go back");
    assert.equal(await dialogTitle(d), null);

    // The one tab of the file saves the restored work into it.
    await d.actions().keyDown("\uE009").sendKeys("s").keyUp("\uE009").perform();
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".toast"); return t && t.textContent.startsWith("Saved wide-narrow.pdf")`),
      20000,
      "no saved message",
    );
    assert.deepEqual(pageWidths(file), [200, 400]);
    assert.equal(await d.executeScript(`return document.querySelectorAll(".doc-tab").length`), 1);
    assert.equal(await d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), false);

    // New unsaved work, and this time the window is closed over it.
    await dragFirstThumbToEnd(d);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), 10000, "the page did not move");
    await d.executeScript(`document.querySelector(".win-btn.win-close").click()`);
    await d.wait(async () => (await dialogTitle(d)) === "Unsaved changes", 10000);
    await clickButton(d, "Close anyway");
    assert.equal(await suite.app.exitCode(20000), 0);
    await suite.app.quit();

    suite.app = await launch({ dirs: suite.dirs });
    d = suite.app.driver;
    // The start-up check runs and finds nothing to offer.
    await d.sleep(1500);
    const left = await suite.app.invoke("recovery_list");
    assert.deepEqual(left, { ok: true, value: [] });
    assert.equal(await dialogTitle(d), null);
  });
});

describe("restored work over a file changed on disk", () => {
  const suite = withApp({ prefix: "vno-frame-", launched: false, home: true });

  test("asks before writing over the change, and where to save instead", async () => {
    const file = join(suite.dir, "wide-narrow.pdf");
    suite.app = await launchWithAutosavedMove(file, suite.dirs);
    let d = suite.app.driver;
    process.kill(programPid(suite.app), "SIGKILL");
    await suite.app.quit();

    // Someone else changes the file meanwhile.
    const theirs = makePdf([{ w: 300, h: 300, ops: solid(300, 300) }, { w: 300, h: 300, ops: solid(300, 300) }, { w: 300, h: 300, ops: solid(300, 300) }]);
    writeFileSync(file, theirs);

    suite.app = await launch({ dirs: suite.dirs });
    d = suite.app.driver;
    await d.wait(async () => (await dialogTitle(d)) === "Restore unsaved work?", 20000, "no restore offer");
    await d.executeScript(`localStorage.setItem("vno-pdf-autosave", JSON.stringify({ on: false, every: 15 }))`);
    await clickButton(d, "Restore document");
    await d.wait(() => d.executeScript(`return !!document.querySelector(".doc-tab .dirty-dot")`), 20000, "nothing restored");
    await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 2`), 20000, "the restored pages never showed");

    // Ctrl+S asks first, naming the change; "Save as…" asks where; the file keeps the other writer's bytes.
    await d.actions().keyDown("\uE009").sendKeys("s").keyUp("\uE009").perform();
    await d.wait(async () => (await dialogTitle(d)) === "File changed on disk", 20000, "no question before writing over the change");
    assert.deepEqual(readFileSync(file), theirs, "the changed file was written over before the user answered");
    await clickButton(d, "Save as…");
    // As a pattern: the window is looked up by its title.
    const title = "wide-narrow.pdf changed on disk since this work was autosaved. Save it where?".replace(/[.?]/g, "\\$&");
    assert.ok(await waitForWindow(title, 20000), "no save dialog naming the change on disk");
    assert.deepEqual(readFileSync(file), theirs, "the changed file was written over before the user answered");
    const copy = join(suite.dir, "mine.pdf");
    await answerChooser(title, copy, { save: true });
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".toast"); return t && t.textContent.startsWith("Saved mine.pdf")`),
      20000,
      "no saved message",
    );
    assert.deepEqual(readFileSync(file), theirs, "the changed file keeps its bytes");
    assert.deepEqual(pageWidths(copy), [200, 400]);
  });
});

function geometryOf(id) {
  const out = xdotool("getwindowgeometry", "--shell", id).stdout;
  const v = Object.fromEntries(out.trim().split("\n").map((l) => l.split("=")));
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}


const python = "/usr/bin/python3";
const hasGi = spawnSync(python, ["-c", "import gi"]).status === 0;
const dragSource = join(here, "..", "lib", "drag-source.py");

describe("files chosen in the open dialog or dropped on the window", () => {
  const suite = withApp({ prefix: "vno-frame-" });

  test("Ctrl+O's chooser opens the chosen PDF in the editor", async () => {
    const d = suite.app.driver;
    const file = join(suite.dir, "chosen.pdf");
    writeFileSync(file, makePdf([{ w: 300, h: 300, ops: "0 0 1 rg 0 0 300 300 re f" }]));
    // The window's keys answer once the home screen is up; a key sent before is lost.
    await d.wait(() => d.executeScript(`return !!document.querySelector(".home-pane .drop-zone")`), 20000, "no home screen");
    await d.actions().keyDown("\uE009").sendKeys("o").keyUp("\uE009").perform();
    await answerChooser("Open", file);
    await d.wait(
      () => d.executeScript(`const t = document.querySelector(".doc-tab.active .doc-tab-title"); return t && t.textContent === "chosen.pdf"`),
      20000,
      "the chosen file did not open",
    );
    assert.equal(await d.executeScript(`return document.querySelector(".nav-btn.active").textContent`), "Editor1");
  });

  test("a PDF dropped on Home opens in the editor", { skip: !hasGi && "needs python3-gi" }, async () => {
    const d = suite.app.driver;
    await d.executeScript(`[...document.querySelectorAll(".nav-btn")].find((b) => b.textContent === "Home").click()`);
    const file = join(suite.dir, "dropped.pdf");
    writeFileSync(file, makePdf([{ w: 300, h: 200, ops: "1 0 0 rg 0 0 300 200 re f" }]));
    const helper = spawn(python, [dragSource, "E2E frame drag", file], { env: process.env, stdio: "ignore" });
    try {
      const id = await waitForWindow("E2E frame drag");
      assert.ok(id, "the drag source is on screen");
      const from = geometryOf(id);
      const main = geometryOf(windowsNamed("Vornelo PDF")[0]);
      const start = { x: from.x + 40, y: from.y + 30 };
      const end = { x: main.x + main.width / 2, y: main.y + main.height / 2 };
      xdotool("mousemove", "--sync", String(start.x), String(start.y));
      await sleep(200);
      xdotool("mousedown", "1");
      await sleep(200);
      for (let i = 1; i <= 12; i++) {
        const x = Math.round(start.x + ((end.x - start.x) * i) / 12);
        const y = Math.round(start.y + ((end.y - start.y) * i) / 12);
        xdotool("mousemove", "--sync", String(x), String(y));
        await sleep(80);
      }
      await sleep(300);
      xdotool("mouseup", "1");
      await d.wait(
        () => d.executeScript(`const t = document.querySelector(".doc-tab.active .doc-tab-title"); return t && t.textContent === "dropped.pdf"`),
        20000,
        "the dropped file did not open",
      );
      assert.equal(await d.executeScript(`return document.querySelector(".nav-btn.active").textContent`), "Editor2");
    } finally {
      helper.kill();
    }
  });
});

describe("a later launch while the window starts", () => {
  const suite = withApp({ prefix: "vno-starting-", launched: false });

  test("opens its file in a tab of its own, beside the first launch's file", async () => {
    const a = join(suite.dir, "a.pdf");
    const b = join(suite.dir, "b.pdf");
    writeFileSync(a, makePdf([{ w: 300, h: 400, ops: "" }]));
    writeFileSync(b, makePdf([{ w: 300, h: 400, ops: "" }, { w: 300, h: 400, ops: "" }]));
    const dirs = makeHome();
    const starting = launch({ dirs, args: [a] });
    // The running copy listens for later launches before its page has
    // loaded: hand b.pdf over the moment it does, while nothing listens yet.
    const end = Date.now() + 60000;
    const listening = () => readdirSync(dirs.XDG_RUNTIME_DIR, { recursive: true }).some((n) => String(n).endsWith("-sim.sock"));
    while (!listening() && Date.now() < end) await sleep(20);
    assert.ok(listening(), "the first launch never listened for later ones");
    const later = await new Promise((resolve) => {
      const p = spawn(exe, [b], { env: programEnv(dirs), stdio: ["ignore", "ignore", "pipe"] });
      let err = "";
      p.stderr.on("data", (c) => (err += c));
      p.on("exit", (code) => resolve({ code, err }));
    });
    assert.equal(later.code, 0, later.err);
    suite.app = await starting;
    const d = suite.app.driver;
    await d.wait(
      () => d.executeScript(`return document.querySelectorAll(".doc-tab").length === 2`),
      30000,
      "b.pdf handed over during start-up never opened",
    );
    const titles = await d.executeScript(`return [...document.querySelectorAll(".doc-tab .doc-tab-title")].map((t) => t.textContent)`);
    assert.deepEqual([...titles].sort(), ["a.pdf", "b.pdf"]);
  });
});

describe("a save never breaks what the user didn't touch", () => {
  const suite = withApp({ prefix: "vno-frame-" });

  const toastSays = (d, text) =>
    d.wait(
      () => d.executeScript(`const t = document.querySelector(".toast"); return !!t && t.textContent.startsWith(arguments[0])`, text),
      60000,
      `no "${text}" message`,
    );
  const dismissToast = (d) => d.executeScript(`document.querySelector(".toast button")?.click()`);
  const pressSave = (d) => d.actions().keyDown("\uE009").sendKeys("s").keyUp("\uE009").perform();
  // A later launch hands the file over; resolves once its tab shows its pages.
  async function openLater(d, file, pages) {
    const later = spawnSync(exe, [file], { env: programEnv(suite.app.dirs), timeout: 30000, encoding: "utf8" });
    assert.equal(later.status, 0, later.stderr);
    await d.wait(
      () =>
        d.executeScript(
          `const tab = document.querySelector(".doc-tab.active .doc-tab-title");
           return !!tab && tab.textContent === arguments[0] && document.querySelectorAll(".viewer .page-main").length === arguments[1]
             && !!document.querySelector(".viewer .page-main .ov-root");`,
          basename(file),
          pages,
        ),
      30000,
      `${basename(file)} never opened`,
    );
  }
  const pdfsig = (file) => spawnSync("pdfsig", [file], { encoding: "utf8", env: { ...process.env, HOME: suite.dir } }).stdout;
  const rotationOf = (file) => /Page\s+1\s+rot:\s+(\d+)/.exec(spawnSync("pdfinfo", ["-l", "1", file], { encoding: "utf8" }).stdout)?.[1];

  test("a signed file saved without an edit stays signed; with one, the question names the signature and a copy keeps it", async () => {
    const d = suite.app.driver;
    const file = join(suite.dir, "signed.pdf");
    writeFileSync(file, gunzipSync(readFileSync(join(here, "..", "..", "frontend", "tests", "fixtures", "signed.pdf.gz"))));
    const signed = readFileSync(file);
    assert.match(pdfsig(file), /Signature is Valid/);
    await openLater(d, file, 1);

    await pressSave(d);
    await toastSays(d, "Saved signed.pdf");
    assert.equal(await dialogTitle(d), null);
    assert.deepEqual(readFileSync(file), signed, "the unchanged file was written");
    assert.match(pdfsig(file), /Signature Validation: Signature is Valid\./);
    assert.match(pdfsig(file), /Total document signed/);
    await dismissToast(d);

    await turnPage(d);
    await pressSave(d);
    await d.wait(async () => (await dialogTitle(d)) === "Saving invalidates the signature", 20000, "no question before writing over the signature");
    const body = await d.executeScript(`return document.querySelector(".modal-body").textContent`);
    assert.match(body, /^signed\.pdf is signed \(signature “Approval”\)\. Saving the changes into it invalidates the signature/);
    await clickButton(d, "Save a copy…");
    const title = "Save a copy of signed.pdf".replace(/[.?]/g, "\\$&");
    assert.ok(await waitForWindow(title, 20000), "no save dialog for the copy");
    const copy = join(suite.dir, "signed-turned.pdf");
    await answerChooser(title, copy, { save: true });
    await toastSays(d, "Saved signed-turned.pdf");
    assert.deepEqual(readFileSync(file), signed, "the signed file was written");
    assert.match(pdfsig(file), /Signature Validation: Signature is Valid\./);
    assert.equal(rotationOf(copy), "90");
    assert.equal(await d.executeScript(`return document.querySelector(".doc-tab.active .doc-tab-title").textContent`), "signed-turned.pdf");
    await dismissToast(d);
  });

  test("a file another program replaced while it was open is not written over without a question", async () => {
    const d = suite.app.driver;
    const file = join(suite.dir, "letter.pdf");
    writeFileSync(file, makePdf([{ w: 300, h: 300, ops: "0 0 1 rg 0 0 300 300 re f" }]));
    await openLater(d, file, 1);
    // Another program writes its two-page version and renames it over the file.
    writeFileSync(join(suite.dir, "letter.tmp"), makePdf([{ w: 300, h: 300, ops: "" }, { w: 300, h: 300, ops: "" }]));
    renameSync(join(suite.dir, "letter.tmp"), file);
    const theirs = readFileSync(file);

    await pressSave(d);
    await d.wait(async () => (await dialogTitle(d)) === "File changed on disk", 20000, "no question before writing over the change");
    assert.equal(
      await d.executeScript(`return document.querySelector(".modal-body").textContent`),
      "Another program changed letter.pdf since it was opened here. Overwriting it replaces those changes with this document.",
    );
    await clickButton(d, "Cancel");
    await d.wait(async () => (await dialogTitle(d)) === null, 10000);
    assert.deepEqual(readFileSync(file), theirs);
    assert.match(spawnSync("pdfinfo", [file], { encoding: "utf8" }).stdout, /Pages:\s+2\n/);
  });

  test("a save through one of two names of a file changes the file both names show", async () => {
    const d = suite.app.driver;
    const one = join(suite.dir, "first-name.pdf");
    const two = join(suite.dir, "second-name.pdf");
    writeFileSync(one, makePdf([{ w: 300, h: 200, ops: "0 0 1 rg 0 0 300 200 re f" }]));
    linkSync(one, two);
    await openLater(d, two, 1);
    await turnPage(d);
    await pressSave(d);
    await toastSays(d, "Saved second-name.pdf");
    assert.equal(await dialogTitle(d), null);
    for (const name of [one, two]) {
      assert.equal(rotationOf(name), "90", `${basename(name)} doesn't show the save`);
      assert.match(spawnSync("pdfinfo", [name], { encoding: "utf8" }).stdout, /Producer:\s+Vornelo PDF/);
    }
    assert.equal(spawnSync("stat", ["-c", "%h", one], { encoding: "utf8" }).stdout.trim(), "2");
    assert.equal(statSync(one).ino, statSync(two).ino);
    assert.deepEqual(readdirSync(suite.dir).filter((n) => n.includes("name")).sort(), ["first-name.pdf", "second-name.pdf"]);
  });
});
