// The settings page in the real window against a loopback server standing in
// for the maker's site: the usage switch stops the ping; a portable copy made
// through the copy dialog starts with the settings carried over, taken once;
// and that copy checks for an update, installs a signed package and restarts.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { launch, makeHome, showPage } from "../lib/app.js";
import { answerChooser } from "../lib/chooser.js";
import { loopbackEnv, loopbackServer, signPackage, signingKey, zip } from "../lib/updates.js";

const byText = (d, tag, text) => d.findElement({ xpath: `//${tag}[normalize-space(.)='${text}']` });
const pressed = (d, label) =>
  d.executeScript(`const b = document.querySelector('button[aria-label="' + arguments[0] + '"]'); return b && b.getAttribute("aria-pressed")`, label);
const hasText = (d, text) => d.executeScript(`return document.body.textContent.includes(arguments[0])`, text);

const pings = (server) => server.requests.filter((r) => r.method === "POST" && r.path === "/api/ping").length;

describe("settings", () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });

  test("turning usage stats off writes prefs.json and stops the ping", async () => {
    const server = await loopbackServer({
      "POST /api/ping": () => ({ status: 200, body: "{}" }),
      "GET /downloads/pdf-latest.json": () => ({ status: 204 }),
    });
    cleanups.push(server.close);
    const app = await launch({ env: loopbackEnv(server.origin, { VNO_TEST_PING_SCHEDULE_MS: "200,500" }) });
    cleanups.push(() => app.dispose());
    const d = app.driver;
    await d.wait(async () => pings(server) >= 2, 20000, "the ping never came");
    const ping = server.requests.find((r) => r.path === "/api/ping");
    assert.deepEqual(Object.keys(JSON.parse(ping.body)).sort(), ["install_id", "product", "version"].sort());

    await showPage(d, "Settings");
    const usage = await d.findElement({ css: 'button[aria-label="Send anonymous usage stats"]' });
    await d.wait(() => usage.isEnabled(), 10000);
    assert.equal(await pressed(d, "Send anonymous usage stats"), "true");
    await usage.click();
    const { data_dir } = (await app.invoke("portable_info")).value;
    const prefsFile = join(data_dir, "prefs.json");
    await d.wait(
      () => existsSync(prefsFile) && JSON.parse(readFileSync(prefsFile, "utf8")).usage_stats === false,
      10000,
      "prefs.json never said off",
    );
    assert.equal(await pressed(d, "Send anonymous usage stats"), "false");
    // A ping already on its way may still land; after that, none.
    await sleep(1000);
    const settled = pings(server);
    await sleep(3000);
    assert.equal(pings(server), settled, "the ping went on after the switch said off");
  });

  test("a portable copy starts with the carried settings once, then updates itself", async () => {
    const key = signingKey();
    // The new "program": it notes how it was started and ends.
    const script = '#!/bin/sh\nprintf "%s\\n" "$@" > "$(dirname "$0")/relaunched.txt"\n';
    const pkg = zip([{ name: "vornelo-pdf", data: script, mode: 0o755 }, { name: "notes.txt", data: "new files" }]);
    let offer = false;
    const server = await loopbackServer({
      "POST /api/ping": () => ({ status: 200, body: "{}" }),
      "GET /downloads/pdf-latest.json": () => ({ status: 204 }),
      "GET /downloads/pdf-portable-latest.json": () =>
        offer
          ? {
              body: JSON.stringify({
                version: "9.9.9",
                notes: "<b>Faster</b> saving",
                pub_date: "2026-12-01T10:00:00Z",
                platforms: { "linux-x86_64": { url: `${server.origin}/downloads/pdf-9.9.9-portable.zip`, signature: signPackage(key, pkg, "9.9.9") } },
              }),
            }
          : { status: 204 },
      "GET /downloads/pdf-9.9.9-portable.zip": () => ({ type: "application/zip", body: pkg }),
    });
    cleanups.push(server.close);
    const env = loopbackEnv(server.origin, { VNO_TEST_UPDATE_PUBKEY: key.pubkey });
    const stick = mkdtempSync(join(tmpdir(), "vno-e2e-usb-"));
    cleanups.push(() => rmSync(stick, { recursive: true, force: true }));

    // The installed copy: settings of the user's own, then the copy dialog.
    const installed = await launch({ env, dirs: makeHome() });
    let d = installed.driver;
    await showPage(d, "Settings");
    const author = await d.findElement({ css: 'input[aria-label="Your name on comments"]' });
    await author.sendKeys("Ada Lovelace");
    await d.findElement({ css: 'button[aria-label="Night reading"]' }).click();
    assert.equal(await pressed(d, "Night reading"), "true");

    await (await byText(d, "button", "Copy to USB…")).click();
    await d.wait(() => hasText(d, "No USB drive found. Plug one in, or choose a folder."), 10000, "no drive list");
    assert.ok(await hasText(d, "Run it on any Linux PC, nothing to install."));
    const copyButton = await byText(d, "button", "Copy");
    assert.equal(await copyButton.isEnabled(), false, "Copy without a target");
    // The folder comes from the real GTK folder chooser, typed as a user would.
    await (await byText(d, "button", "Choose folder…")).click();
    await answerChooser("Copy Vornelo PDF to...", stick, { folder: true });
    await d.wait(
      () => d.executeScript(`const r = document.querySelector(".drive-row.on"); return r && r.textContent`),
      10000,
      "the picked folder never became the target",
    );
    assert.equal(
      await d.executeScript(`return document.querySelector(".drive-row.on").textContent`),
      `${stick}Folder`,
    );
    await copyButton.click();
    const copy = join(stick, "Vornelo PDF");
    await d.wait(() => hasText(d, `Copied to ${copy}. Run "vornelo-pdf" from there.`), 60000, "the copy never finished").catch(
      async (e) => {
        const note = await d.executeScript(`return document.querySelector(".portable-copy").textContent`);
        throw new Error(`no copied note; the dialog says ${note}`, { cause: e });
      },
    );
    await (await byText(d, "button", "Done")).click();
    for (const f of ["vornelo-pdf", "portable", "Data/localstorage-import.json"]) assert.ok(existsSync(join(copy, f)), f);
    await installed.dispose();

    // The copy's first start takes the settings, reloads once, and the file goes.
    const portable = await launch({ binary: join(copy, "vornelo-pdf"), env, dirs: makeHome() });
    cleanups.push(() => portable.dispose());
    d = portable.driver;
    await portable.waitForReload();
    assert.ok(!existsSync(join(copy, "Data", "localstorage-import.json")), "the hand-over file stayed");
    await d.executeScript(`window.__sameLoad = true`);
    await d.wait(() => d.executeScript(`return [...document.querySelectorAll(".pill")].some((p) => p.textContent === "Portable")`), 10000);
    await showPage(d, "Settings");
    const carried = await d.findElement({ css: 'input[aria-label="Your name on comments"]' });
    assert.equal(await carried.getAttribute("value"), "Ada Lovelace");
    assert.equal(await pressed(d, "Night reading"), "true");
    assert.ok(await hasText(d, "Running as a portable copy"));
    await sleep(1500);
    assert.equal(await d.executeScript(`return window.__sameLoad === true`), true, "the page reloaded again");

    // Up to date, then the feed offers a version and the copy installs it.
    await d.wait(() => hasText(d, "Vornelo PDF is up to date"), 10000);
    offer = true;
    await (await byText(d, "button", "Check for updates")).click();
    await d.wait(() => hasText(d, "Version 9.9.9 is available"), 20000, "no offer");
    assert.equal(await d.executeScript(`return document.querySelector(".update-notes").textContent`), "<b>Faster</b> saving");
    assert.ok(await hasText(d, "v9.9.9 ready"), "the sidebar pill never showed");
    const pid = await portable.invoke("portable_info");
    assert.equal(pid.value.portable, true);
    await d.executeScript(`[...document.querySelectorAll(".card button")].find((b) => b.textContent === "Update now").click()`);
    assert.equal(await portable.exitCode(60000), 0, "the copy didn't end after installing");
    assert.equal(readFileSync(join(copy, "vornelo-pdf"), "utf8"), script);
    assert.equal(readFileSync(join(copy, "notes.txt"), "utf8"), "new files");
    assert.ok(existsSync(join(copy, "vornelo-pdf.old")), "the replaced program isn't kept for the next start");
    const deadline = Date.now() + 10000;
    while (!existsSync(join(copy, "relaunched.txt")) && Date.now() < deadline) await sleep(100);
    assert.match(readFileSync(join(copy, "relaunched.txt"), "utf8"), /^--portable-relaunch\n\d+\n$/);
    assert.ok(server.requests.some((r) => r.path === "/downloads/pdf-9.9.9-portable.zip"));
  });
});
