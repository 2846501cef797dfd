// The shell's own services in the real window: GTK file choosers, a later
// launch handing its files to the running copy, the page's script policy and
// the notice of a missing sandbox.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { exe, launch, makeHome, programEnv, windowsNamed, xdotool } from "../lib/app.js";

async function waitForWindow(title, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ids = windowsNamed(title);
    if (ids.length) return ids[0];
    await sleep(100);
  }
  return null;
}

describe("the shell", () => {
  let app;

  before(async () => {
    app = await launch({ dirs: makeHome() });
  });
  after(async () => app && (await app.dispose()));

  test("the open and save dialogs are real GTK choosers; cancel answers null", async () => {
    const cases = [
      ["open", "plugin:dialog|open", { options: { title: "E2E open", multiple: true, filters: [{ name: "PDF", extensions: ["pdf"] }] } }],
      ["folder", "plugin:dialog|open", { options: { title: "E2E folder", directory: true } }],
      ["save", "plugin:dialog|save", { options: { title: "E2E save", defaultPath: join(app.dirs.HOME, "out.pdf") } }],
    ];
    for (const [tag, key, payload] of cases) {
      await app.start(tag, key, payload);
      const id = await waitForWindow(payload.options.title);
      assert.ok(id, `${tag}: a chooser titled ${payload.options.title} is on screen`);
      assert.equal((await app.settled(tag)).done, false, `${tag}: pending while the chooser is open`);
      xdotool("windowfocus", "--sync", id);
      xdotool("key", "--clearmodifiers", "Escape");
      const r = await app.waitSettled(tag);
      assert.deepEqual(r, { done: true, ok: true, value: null }, tag);
    }
  });

  test("a later launch exits 0 and the page receives open-files with just its PDF", async () => {
    await app.driver.executeScript(
      `window.__opened = [];
       return window.__VNO__.listen("open-files", (e) => window.__opened.push(e.payload)).then(() => true);`,
    );
    const folder = join(app.dirs.HOME, "docs");
    mkdirSync(folder);
    writeFileSync(join(folder, "b.PDF"), "%PDF-1.4\n");
    writeFileSync(join(folder, "notes.txt"), "text");
    // Relative names: they resolve against the later launch's own folder.
    const later = spawnSync(exe, ["b.PDF", "notes.txt", "-x"], {
      cwd: folder,
      env: programEnv(app.dirs),
      timeout: 30000,
      encoding: "utf8",
    });
    assert.equal(later.status, 0, later.stderr);
    let opened = [];
    await app.driver.wait(async () => (opened = await app.driver.executeScript("return window.__opened")).length > 0, 10000);
    assert.deepEqual(opened, [[join(folder, "b.PDF")]]);

    // A later launch without PDFs brings the window forward and sends nothing.
    const plain = spawnSync(exe, ["notes.txt"], { cwd: folder, env: programEnv(app.dirs), timeout: 30000 });
    assert.equal(plain.status, 0);
    await sleep(500);
    assert.equal((await app.driver.executeScript("return window.__opened")).length, 1);
  });

  test("a later launch's start-up id reaches the running window, which comes forward with it", async () => {
    const win = windowsNamed("Vornelo PDF")[0];
    assert.ok(win, "no main window");
    const startupId = (w) => spawnSync("xprop", ["-id", w, "_NET_STARTUP_ID"], { encoding: "utf8" }).stdout;
    const token = "vno-e2e-42_TIME4242";
    const later = spawnSync(exe, [], { env: programEnv(app.dirs, { DESKTOP_STARTUP_ID: token }), timeout: 30000, encoding: "utf8" });
    assert.equal(later.status, 0, later.stderr);
    // The window was presented with it: the id is on the window for the window manager.
    let shown = "";
    for (let i = 0; i < 50 && !(shown = startupId(win)).includes(token); i++) await sleep(100);
    assert.match(shown, new RegExp(`"${token}"`));
  });
  test("the running copy takes a hand-over only from a process of its own user", async () => {
    await app.driver.executeScript("window.__opened = []; return 1;");
    const folder = join(app.dirs.HOME, "shared");
    mkdirSync(folder);
    writeFileSync(join(folder, "c.pdf"), "%PDF-1.4\n");
    // Loosen the folders so another user can reach the socket at all; only
    // the peer check is left to refuse it.
    const socket = join(app.dirs.XDG_RUNTIME_DIR, "com.vornelo.pdf-sim.sock");
    for (const p of [app.dirs.HOME, app.dirs.XDG_RUNTIME_DIR, socket]) chmodSync(p, 0o777);
    const frame = [folder, "", "vornelo-pdf", "c.pdf"].map((f) => f + "\0").join("");
    const sender = `const s = require("net").connect(${JSON.stringify(socket)}, () => s.end(${JSON.stringify(frame)}));
      let acked = false; s.on("data", () => (acked = true));
      s.on("close", () => console.log(acked ? "ack" : "closed")); s.on("error", (e) => console.log("error " + e.code));`;
    const send = (ids) => spawnSync(process.execPath, ["-e", sender], { ...ids, encoding: "utf8", timeout: 20000 });
    try {
      const stranger = send({ uid: 65534, gid: 65534 });
      // It got through to the socket and was dropped unanswered.
      assert.match(stranger.stdout, /closed/, stranger.stderr);
      assert.doesNotMatch(stranger.stdout, /ack|ENOENT|EACCES/);
      await sleep(500);
      assert.deepEqual(await app.driver.executeScript("return window.__opened"), []);

      // The same frame from our own user is taken and acknowledged.
      const own = send({});
      assert.equal(own.stdout.trim(), "ack", own.stderr);
      let opened = [];
      await app.driver.wait(async () => (opened = await app.driver.executeScript("return window.__opened")).length > 0, 10000);
      assert.deepEqual(opened, [[join(folder, "c.pdf")]]);
    } finally {
      for (const p of [app.dirs.HOME, app.dirs.XDG_RUNTIME_DIR]) chmodSync(p, 0o700);
    }
  });

  test("the page runs only its own files' scripts: an injected script, a handler in an attribute, a blob's worker and eval are all stopped", async () => {
    const got = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
      window.__ran = [];
      // Written into the page: it would run at once, as it is put in.
      const inline = document.createElement("script");
      inline.textContent = "window.__ran.push('inline')";
      document.head.appendChild(inline);
      let evalError = null;
      try { eval("window.__ran.push('eval')"); } catch (e) { evalError = e.name; }
      let functionError = null;
      try { new Function("window.__ran.push('function')")(); } catch (e) { functionError = e.name; }
      const loaded = (el) => new Promise((ok) => { el.addEventListener("error", () => ok("error")); el.addEventListener("load", () => ok("load")); });
      // From an address the page made up: it loads, or fails to.
      const fromData = document.createElement("script");
      fromData.src = "data:text/javascript,window.__ran.push('data')";
      const dataLoad = loaded(fromData);
      document.head.appendChild(fromData);
      // A handler in an attribute; the image fails at once, so the handler would run.
      const img = document.createElement("img");
      img.setAttribute("onerror", "window.__ran.push('attribute')");
      const imgLoad = loaded(img);
      img.src = "vno://localhost/no-such-image.png";
      document.body.appendChild(img);
      // A worker made of the page's own text would run it beside the page.
      const blobWorker = new Promise((ok) => {
        try {
          const w = new Worker(URL.createObjectURL(new Blob(["postMessage('ran')"], { type: "text/javascript" })));
          w.onmessage = () => ok("ran");
          w.onerror = () => ok("error");
        } catch (e) {
          ok(e.name);
        }
      });
      // Our own file still loads and runs.
      const own = document.createElement("link");
      own.rel = "stylesheet";
      own.href = "/pdfjs/layers.css";
      const ownLoad = loaded(own);
      document.head.appendChild(own);
      Promise.all([dataLoad, imgLoad, ownLoad, blobWorker]).then(([data, image, ownCss, worker]) => {
        const header = fetch("/index.html").then((r) => r.headers.get("Content-Security-Policy"));
        header.then((policy) => done({ ran: window.__ran, evalError, functionError, data, image, ownCss, worker, policy, violations }));
      });
    `);
    assert.deepEqual(got.ran, [], "a script of the page's own making ran");
    assert.equal(got.evalError, "EvalError");
    assert.equal(got.functionError, "EvalError");
    assert.equal(got.data, "error");
    assert.equal(got.image, "error", "the image never failed, so its handler had no chance");
    assert.equal(got.ownCss, "load");
    assert.notEqual(got.worker, "ran", "a worker made from a blob ran");
    assert.match(got.policy ?? "", /script-src 'self' 'wasm-unsafe-eval'/);
    assert.ok(got.violations.some((v) => v.startsWith("script-src")), `no script violation among ${got.violations}`);
  });
});

describe("without the sandbox", () => {
  test("the window says the page runs without its sandbox, and why", async () => {
    // A machine whose bubblewrap is gone: the trial can't run it.
    const app = await launch({ dirs: makeHome(), env: { VNO_TEST_BWRAP: "/nonexistent/bwrap" } });
    try {
      const d = app.driver;
      const text = await d.wait(
        () => d.executeScript(`const t = document.querySelector(".toast-error"); return t && t.textContent`),
        20000,
        "no notice in the window",
      );
      assert.match(text, /Vornelo PDF is running without its sandbox \(bubblewrap is not installed \(\/nonexistent\/bwrap\)\)/);
      // The page works all the same.
      assert.equal(await d.executeScript(`return !!document.querySelector(".home-pane")`), true);
    } finally {
      await app.dispose();
    }
  });
});
