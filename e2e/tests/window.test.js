// The real window: its page comes from the table compiled into the program,
// and closing it ends the process with 0.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { exe, launch, makeHome } from "../lib/app.js";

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
