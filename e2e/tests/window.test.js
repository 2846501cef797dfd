// The real window: its page comes from the table compiled into the program,
// and closing it ends the process with 0.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, closeSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { exe, launch, makeHome } from "../lib/app.js";
import { descendants } from "../lib/processes.js";

// A copy of the program alone in an empty folder: no front-end file exists
// anywhere near it, so the page can only come from the executable.
function lonelyCopy() {
  const dir = mkdtempSync(join(tmpdir(), "vno-e2e-prog-"));
  for (const f of readdirSync(dirname(exe)))
    if (f === "vornelo-pdf" || /^libvornelo-.*\.so$/.test(f)) copyFileSync(join(dirname(exe), f), join(dir, f));
  chmodSync(join(dir, "vornelo-pdf"), 0o755);
  return dir;
}

test("the window shows the compiled-in page at 1200 x 800 and closing it exits with 0", async () => {
  const dir = lonelyCopy();
  const app = await launch({ binary: join(dir, "vornelo-pdf"), cwd: dir });
  try {
    const d = app.driver;
    assert.equal(await d.getTitle(), "Vornelo PDF");
    assert.equal(await d.getCurrentUrl(), "vno://localhost/");
    const page = await d.executeScript(
      `return { root: !!document.getElementById("root"),
                rendered: (document.getElementById("root") || {}).childElementCount || 0,
                scripts: Array.from(document.scripts).map((s) => s.src) }`,
    );
    assert.ok(page.root, "index.html has its root element");
    assert.ok(page.rendered > 0, "the bundle from the table ran and rendered");
    assert.ok(page.scripts.some((s) => s.startsWith("vno://localhost/assets/")), "bundle served on vno://");

    const size = await app.invoke("plugin:window|inner_size", { label: "main" });
    assert.deepEqual(size, { ok: true, value: { width: 1200, height: 800 } });
    const inner = await d.executeScript("return [window.innerWidth, window.innerHeight]");
    assert.deepEqual(inner, [1200, 800]);

    // The page's own close button: a close request, then the window goes.
    // The window may be gone before the driver hears back from the script.
    await d
      .executeScript(`setTimeout(() => window.__VNO__.invoke("plugin:window|close", { label: "main" }), 50); return 1;`)
      .catch(() => {});
    assert.equal(await app.exitCode(), 0);
  } finally {
    await app.dispose();
    rmSync(dir, { recursive: true, force: true });
  }
});

// A render node this user may open, as the program itself decides it.
function hasRenderNode() {
  let names = [];
  try {
    names = readdirSync("/dev/dri").filter((n) => n.startsWith("renderD"));
  } catch {
    return false;
  }
  return names.some((n) => {
    try {
      closeSync(openSync(join("/dev/dri", n), "r+"));
      return true;
    } catch {
      return false;
    }
  });
}

function environOf(pid) {
  const vars = new Map();
  for (const entry of readFileSync(`/proc/${pid}/environ`, "latin1").split("\0")) {
    const eq = entry.indexOf("=");
    if (eq > 0) vars.set(entry.slice(0, eq), entry.slice(eq + 1));
  }
  return vars;
}

test("without a render node the program and its web process start with WebKit's GPU set-up off; with one they keep it", async () => {
  // The tests' own environment never sets these (see programEnv), so what the
  // web process has is what the program chose.
  const app = await launch();
  try {
    await app.driver.wait(() => app.driver.executeScript(`return !!document.querySelector(".home-pane")`), 20000, "no home screen");
    const processes = descendants(app.driverProcess.pid)
      .map((pid) => ({ pid, name: readFileSync(`/proc/${pid}/comm`, "utf8").trim() }))
      .filter((p) => p.name === "vornelo-pdf" || p.name.startsWith("WebKitWebProces"));
    assert.deepEqual([...new Set(processes.map((p) => p.name))].sort(), ["WebKitWebProces", "vornelo-pdf"]);
    // The program started without them (its /proc environ is the one it was
    // started with); the web process it started later has them.
    const expected = { "vornelo-pdf": undefined, WebKitWebProces: hasRenderNode() ? undefined : "1" };
    for (const p of processes) {
      const env = environOf(p.pid);
      assert.equal(env.get("WEBKIT_DISABLE_COMPOSITING_MODE"), expected[p.name], `${p.name}: compositing`);
      assert.equal(env.get("WEBKIT_DISABLE_DMABUF_RENDERER"), expected[p.name], `${p.name}: DMA-BUF renderer`);
      // The system allocator is the window's process's own: the web process keeps the engine's hardened heap.
      assert.equal(env.get("Malloc"), undefined, `${p.name}: the engine's allocator`);
    }
  } finally {
    await app.dispose();
  }
});

test("the web process, which parses every opened PDF, runs in the web engine's sandbox, and may write in no cache but ours", async () => {
  const dirs = makeHome();
  // Another program's cache, as any desktop has.
  mkdirSync(join(dirs.XDG_CACHE_HOME, "other-program"));
  const app = await launch({ dirs });
  try {
    await app.driver.wait(() => app.driver.executeScript(`return !!document.querySelector(".home-pane")`), 20000, "no home screen");
    const all = descendants(app.driverProcess.pid).map((pid) => ({ pid, name: readFileSync(`/proc/${pid}/comm`, "utf8").trim() }));
    const program = all.find((p) => p.name === "vornelo-pdf");
    const web = all.filter((p) => p.name.startsWith("WebKitWebProces"));
    assert.ok(program && web.length > 0, "the program and its web process run");
    const ns = (pid, kind) => readlinkSync(`/proc/${pid}/ns/${kind}`);
    const doc = join(app.dirs.HOME, "private.pdf");
    writeFileSync(doc, "%PDF-1.4\n");
    for (const p of web) {
      // A mount namespace of its own (its root is the sandbox's), and a user
      // or pid namespace besides: the status shows the pid it has inside.
      assert.notEqual(ns(p.pid, "mnt"), ns(program.pid, "mnt"), "a mount namespace of its own");
      assert.ok(ns(p.pid, "user") !== ns(program.pid, "user") || ns(p.pid, "pid") !== ns(program.pid, "pid"), "a user or pid namespace of its own");
      const nspid = readFileSync(`/proc/${p.pid}/status`, "utf8").match(/^NSpid:\s*(.*)$/m)[1].trim().split(/\s+/);
      assert.ok(nspid.length >= 2, `NSpid shows a nested pid: ${nspid.join(" ")}`);
      // A document in the user's home is out of its reach.
      assert.ok(existsSync(`/proc/${program.pid}/root${doc}`));
      assert.ok(!existsSync(`/proc/${p.pid}/root${doc}`), "the home's documents are not in its file system");
      // Of the user's cache folder only our own part is there (field 5 of a
      // mountinfo line is where a mount is seen), and the engine's font cache
      // when there is one.
      const cache = dirs.XDG_CACHE_HOME;
      const own = join(cache, "com.vornelo.pdf");
      const inCache = readFileSync(`/proc/${p.pid}/mountinfo`, "utf8")
        .split("\n")
        .map((l) => l.split(" ")[4])
        .filter((m) => m && (m === cache || m.startsWith(`${cache}/`)));
      const strangers = inCache.filter((m) => !m.startsWith(`${own}/`) && m !== join(cache, "fontconfig"));
      assert.deepEqual(strangers, [], `bound into the sandbox: ${inCache.join(", ")}`);
      assert.ok(!existsSync(`/proc/${p.pid}/root${join(cache, "other-program")}`), "another program's cache is in its file system");
    }
  } finally {
    await app.dispose();
  }
});

test("a portable copy keeps its webview data, local storage included, in Data/WebView", async () => {
  const dir = lonelyCopy();
  writeFileSync(join(dir, "portable"), "");
  const dirs = makeHome();
  try {
    let app = await launch({ binary: join(dir, "vornelo-pdf"), cwd: dir, dirs });
    const identifier = await app.invoke("plugin:app|identifier");
    assert.deepEqual(identifier, { ok: true, value: "com.vornelo.pdf.portable" });
    await app.driver.executeScript(`localStorage.setItem("vno-pdf-e2e", "kept"); return 1;`);
    await app.driver.executeScript(`setTimeout(() => window.__VNO__.invoke("plugin:window|destroy", { label: "main" }), 50); return 1;`).catch(() => {});
    assert.equal(await app.exitCode(), 0);
    await app.quit();

    assert.ok(existsSync(join(dir, "Data", "WebView")), "webview data beside the program");
    assert.ok(!existsSync(join(dirs.XDG_DATA_HOME, "com.vornelo.pdf")), "nothing in the per-user data folder");
    assert.ok(!existsSync(join(dirs.XDG_DATA_HOME, "com.vornelo.pdf.portable")));

    app = await launch({ binary: join(dir, "vornelo-pdf"), cwd: dir, dirs });
    assert.equal(await app.driver.executeScript(`return localStorage.getItem("vno-pdf-e2e")`), "kept");
    await app.dispose();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
