// Starts the real program under WebKitWebDriver with a home and data folders
// of its own, and drives its main window.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

import { WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

import { makePdf } from "./pdf.js";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..", "..");

export const exe = process.env.VNO_EXE || join(repo, "build", "host", "vornelo-pdf");
const wrapper = join(here, "run-app.sh");

// Drivers still running when the test process ends (a test that threw
// before disposing) go with it, and take their program along.
const drivers = new Set();
process.on("exit", () => {
  for (const d of drivers) d.kill();
});

function freePort() {
  return new Promise((ok, fail) => {
    const server = net.createServer();
    server.unref();
    server.on("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

async function waitForPort(port, child, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (child.exitCode !== null) throw new Error("WebKitWebDriver ended early");
    const open = await new Promise((ok) => {
      const s = net.connect(port, "127.0.0.1", () => {
        s.end();
        ok(true);
      });
      s.on("error", () => ok(false));
    });
    if (open) return;
    await sleep(50);
  }
  throw new Error("WebKitWebDriver did not start listening");
}

// A home, data, config, cache and runtime folder for one run.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "vno-e2e-"));
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  return dirs;
}

export function programEnv(dirs, extra = {}) {
  const env = { ...process.env, ...dirs, ...extra };
  delete env.WEBKIT_INSPECTOR_SERVER;
  // The program picks WebKit's rendering set-up for the machine itself.
  delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  delete env.WEBKIT_DISABLE_DMABUF_RENDERER;
  delete env.WEBKIT_WEB_RENDER_DEVICE_FILE;
  return env;
}

// Starts the program (through WebKitWebDriver) and waits for its page.
// `args` follow `--automation`; `binary` runs another copy of the program;
// `env` adds to the program's environment; `shim: false` returns once the
// session is up, for a binary whose page has no shim (bench/webkit-floor.c).
export async function launch({ args = [], binary = exe, dirs = makeHome(), cwd, env = {}, shim = true } = {}) {
  const exitFile = join(dirs.HOME, `exit-code-${Date.now()}`);
  const port = await freePort();
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: programEnv(dirs, { ...env, VNO_E2E_EXE: binary, VNO_E2E_EXIT: exitFile }),
    cwd: cwd || dirs.HOME,
    stdio: ["ignore", "ignore", "pipe"],
  });
  drivers.add(driverProcess);
  driverProcess.on("exit", () => drivers.delete(driverProcess));
  let driverLog = "";
  driverProcess.stderr.on("data", (d) => (driverLog += d));
  await waitForPort(port, driverProcess);

  const executor = new Executor(Promise.resolve(new HttpClient(`http://127.0.0.1:${port}`)));
  const capabilities = new Map([
    ["webkitgtk:browserOptions", { binary: wrapper, args: ["--automation", ...args] }],
  ]);
  let driver;
  try {
    driver = await WebDriver.createSession(executor, Object.fromEntries(capabilities));
  } catch (e) {
    driverProcess.kill();
    throw new Error(`no session: ${e.message}\n${driverLog}`);
  }
  await driver.manage().setTimeouts({ script: 60000, pageLoad: 30000 });
  const app = new App(driver, driverProcess, dirs, exitFile);
  // What the driver and the program wrote on the standard error stream so far.
  app.log = () => driverLog;
  try {
    if (shim) await app.waitForShim();
  } catch (e) {
    // A window that never came up must not outlive the test and hold the run open.
    await app.dispose().catch(() => {});
    throw e;
  }
  return app;
}

// The root of each page of the frame. Every page but Home loads its code on
// first use, so a page is shown once its root is in the document, not once
// its button was clicked.
const pageRoots = {
  Home: ".home-pane",
  Editor: ".editor-pane",
  Tools: ".pane.tools",
  Signatures: ".pane.signatures",
  Settings: ".pane.settings",
};

/** Clicks the sidebar button whose label starts with `label` and waits for that page. */
export async function showPage(driver, label) {
  // Right after a launch the shim is there before the frame has drawn its sidebar.
  await driver.wait(
    () =>
      driver.executeScript(
        `const b = [...document.querySelectorAll(".nav-btn")].find((b) => b.textContent.startsWith(arguments[0]));
         if (b) b.click();
         return !!b;`,
        label,
      ),
    20000,
    `no sidebar button ${label}`,
  );
  const root = pageRoots[label];
  if (!root) throw new Error(`no page called ${label}`);
  await driver.wait(
    () => driver.executeScript(`const el = document.querySelector(arguments[0]); return !!el && el.offsetParent !== null`, root),
    20000,
    `the ${label} page never showed`,
  );
}

// The first page's editing layers, which come once the page is seen.
export async function waitForPageLayers(d) {
  await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .page-main .ov-root")`), 30000, "no page layers");
}

// The whole page in view, so gestures need no scrolling; waits for the zoom to settle.
export async function fitPage(d) {
  const chip = `.editor-toolbar button[data-tooltip="Fit page (Ctrl+2)"]`;
  await d.findElement({ css: chip }).click();
  await d.wait(() => d.executeScript(`return document.querySelector(arguments[0])?.getAttribute("aria-pressed") === "true"`, chip), 10000, "the zoom never went to Fit page");
  await stableBox(d, ".viewer .page-main", { message: "the page never settled at its fitted size" });
}

// Waits until the layout holds still around `target` (a selector or a
// WebElement): its box the same on `frames` animation frames in a row, which
// a zoom, a scroll or a panel still coming in does not give. A busy machine
// only spaces the frames out. Returns that box, in viewport pixels.
export async function stableBox(d, target, { frames = 5, ms = 20000, message } = {}) {
  const box = await d.executeAsyncScript(
    `const [target, frames, ms, done] = arguments;
     const end = performance.now() + ms;
     let last = null;
     let same = 0;
     const look = () => {
       const el = typeof target === "string" ? document.querySelector(target) : target;
       const r = el?.isConnected ? el.getBoundingClientRect() : null;
       const now = r ? [r.left, r.top, r.width, r.height].join() : null;
       same = now !== null && now === last ? same + 1 : 0;
       last = now;
       if (same >= frames) return done({ x: r.left, y: r.top, width: r.width, height: r.height });
       if (performance.now() > end) return done(null);
       requestAnimationFrame(look);
     };
     requestAnimationFrame(look);`,
    target,
    frames,
    ms,
  );
  if (!box) throw new Error(message ?? `${typeof target === "string" ? target : "the element"} never held still`);
  return box;
}

// What covers the point WebDriver clicks on the element `css` names (the
// centre of its first box; an option is clicked through its list): "" when
// the element itself or something inside it is there.
function coverOf(d, css) {
  return d.executeScript(
    `const el = document.querySelector(arguments[0]);
     if (!el) return "nothing: it is gone";
     const target = el.closest("select, datalist") ?? el;
     const r = target.getClientRects()[0];
     if (!r) return "nothing: it has no box";
     const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
     if (hit && (hit === target || target.contains(hit))) return "";
     return hit ? hit.outerHTML.slice(0, 160) : "nothing: its centre is outside the window";`,
    css,
  );
}

// Clicks the element `css` names as a person would once it is there to be
// clicked: shown in the middle of its scroller, its box held still, and
// nothing over it. A click another element takes is given again only once
// that element has gone from over it; one on an element just built again
// goes to the new one.
export async function clickWhenClear(d, css, { ms = 20000 } = {}) {
  for (let attempt = 0; ; attempt++) {
    await d.wait(() => d.executeScript(`return !!document.querySelector(arguments[0])`, css), ms, `no ${css} on screen`);
    await d.executeScript(`document.querySelector(arguments[0])?.scrollIntoView({ block: "center" })`, css);
    await stableBox(d, css, { ms });
    let cover = null;
    await d
      .wait(async () => (cover = await coverOf(d, css)) === "", ms)
      .catch(() => {
        throw new Error(`${css} stays covered by ${cover}`);
      });
    try {
      await (await d.findElement({ css })).click();
      return;
    } catch (err) {
      const again = err.name === "ElementClickInterceptedError" || err.name === "StaleElementReferenceError";
      if (!again || attempt >= 5) throw err;
    }
  }
}

// A one-page PDF (`page` as makePdf takes it) in a folder of its own, given
// on the command line; resolves once the page's editing layers are up.
// `dirs` (as makeHome gives them) lets a test seed the program's stores.
export async function launchWithPdf(name, page, { dirs = makeHome() } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "vno-doc-"));
  const file = join(dir, name);
  writeFileSync(file, makePdf([page]));
  const app = await launch({ args: [file], dirs });
  const d = app.driver;
  await waitForPageLayers(d);
  return {
    app,
    dir,
    file,
    async close() {
      await app.dispose();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export class App {
  constructor(driver, driverProcess, dirs, exitFile) {
    this.driver = driver;
    this.driverProcess = driverProcess;
    this.dirs = dirs;
    this.exitFile = exitFile;
  }

  async waitForShim(ms = 20000) {
    await this.driver.wait(
      () => this.driver.executeScript("return document.readyState === 'complete' && !!window.__VNO__"),
      ms,
      "the page shim never appeared",
    );
  }

  // Waits until the page has been reloaded (as a portable copy's settings
  // hand-over does) and its shim is back.
  async waitForReload(ms = 20000) {
    await this.driver.wait(
      () =>
        this.driver
          .executeScript(`return performance.getEntriesByType("navigation")[0].type === "reload" && document.readyState === "complete"`)
          .catch(() => false),
      ms,
      "the page never reloaded",
    );
    await this.waitForShim();
  }

  // Calls window.__VNO__.invoke in the page: {ok, value} or {ok: false, error}.
  // Byte payloads and replies cross as plain arrays.
  async invoke(name, payload, options, { bytes = false } = {}) {
    return this.driver.executeAsyncScript(
      `const [name, payload, options, bytes, done] = arguments;
       const body = bytes ? new Uint8Array(payload) : payload;
       window.__VNO__.invoke(name, body, options).then(
         (v) => done({ ok: true, value: v instanceof Uint8Array ? { bytes: Array.from(v) } : v }),
         (e) => done({ ok: false, error: e, type: typeof e }));`,
      name,
      payload === undefined ? null : payload,
      options || {},
      bytes,
    );
  }

  // Starts a call without waiting; `settled(tag)` reports it later.
  async start(tag, name, payload, options) {
    await this.driver.executeScript(
      `const [tag, name, payload, options] = arguments;
       window.__e2e = window.__e2e || {};
       window.__e2e[tag] = { done: false };
       window.__VNO__.invoke(name, payload, options).then(
         (v) => (window.__e2e[tag] = { done: true, ok: true, value: v instanceof Uint8Array ? { bytes: Array.from(v) } : v }),
         (e) => (window.__e2e[tag] = { done: true, ok: false, error: e }));`,
      tag,
      name,
      payload === undefined ? null : payload,
      options || {},
    );
  }

  async settled(tag) {
    return this.driver.executeScript("return (window.__e2e || {})[arguments[0]] || null", tag);
  }

  async waitSettled(tag, ms = 20000) {
    let state = null;
    await this.driver.wait(async () => (state = await this.settled(tag)) && state.done, ms, `${tag} never settled`);
    return state;
  }

  // The program's exit code once it has ended (null if it hasn't in time).
  async exitCode(ms = 20000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (existsSync(this.exitFile)) {
        const text = readFileSync(this.exitFile, "utf8").trim();
        if (text !== "") return Number(text);
      }
      await sleep(100);
    }
    return null;
  }

  async quit() {
    try {
      await this.driver.quit();
    } catch {
      // the program may have ended already
    }
    this.driverProcess.kill();
  }

  async dispose() {
    await this.quit();
    // Ending the session closes the window; let the program finish writing.
    await this.exitCode(5000);
    try {
      rmSync(this.dirs.HOME, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    } catch {
      // a straggling web process may still hold files; the folder is temporary
    }
  }
}

// X windows whose title is `name` (xdotool), for dialogs the page can't see.
export function windowsNamed(name) {
  const r = spawnSync("xdotool", ["search", "--onlyvisible", "--name", `^${name}$`], { encoding: "utf8" });
  return r.status === 0 ? r.stdout.split("\n").filter(Boolean) : [];
}

// A `--sync` that the window manager never answers fails the call after a
// while (status null) rather than holding the test run open.
export function xdotool(...args) {
  return spawnSync("xdotool", args, { encoding: "utf8", timeout: 30000 });
}

// Where window `id` is on the screen, in screen pixels.
export function windowGeometry(id) {
  const out = xdotool("getwindowgeometry", "--shell", id).stdout;
  const v = Object.fromEntries(out.trim().split("\n").map((l) => l.split("=")));
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

// `hold`: how long the button stays down before the pointer moves, so the
// window has taken the drag over by then.
export async function pointerDrag(from, to, hold = 300) {
  xdotool("mousemove", "--sync", String(from.x), String(from.y));
  await sleep(150);
  xdotool("mousedown", "1");
  await sleep(hold);
  for (let i = 1; i <= 5; i++) {
    const x = Math.round(from.x + ((to.x - from.x) * i) / 5);
    const y = Math.round(from.y + ((to.y - from.y) * i) / 5);
    xdotool("mousemove", "--sync", String(x), String(y));
    await sleep(60);
  }
  xdotool("mouseup", "1");
  await sleep(300);
}

// Presses `key` in the page with the modifier keys held (Key.CONTROL, Key.SHIFT...).
export function chord(driver, key, ...mods) {
  let a = driver.actions();
  for (const m of mods) a = a.keyDown(m);
  a = a.sendKeys(key);
  for (const m of mods) a = a.keyUp(m);
  return a.perform();
}

// Turns the current page right with the toolbar, and with `back` left
// again: an edit that leaves the pages as they were, so Ctrl+S has
// something to write. Resolves once the tab shows the change.
export async function turnPage(d, { back = false } = {}) {
  const button = (tip) => d.findElement({ css: `.editor-toolbar button[data-tooltip="${tip}"]` });
  await (await button("Rotate right")).click();
  if (back) await (await button("Rotate left")).click();
  await d.wait(() => d.executeScript(`return !!document.querySelector(".doc-tab.active .dirty-dot")`), 10000, "the turn left no change");
}
