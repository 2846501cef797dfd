// A portable copy made by the real program, and that copy's first start:
// portable mode, its own data folder, and the local storage handed over once.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch, makeHome } from "../lib/app.js";

describe("portable copy", () => {
  const apps = [];
  // The copy lives outside both programs' homes, which go when they end.
  const stick = mkdtempSync(join(tmpdir(), "vno-e2e-stick-"));
  after(async () => {
    for (const a of apps) await a.dispose();
    rmSync(stick, { recursive: true, force: true });
  });

  test("the program copies itself; the copy starts portable and takes the local storage once", async () => {
    const installed = await launch({ dirs: makeHome() });
    apps.push(installed);
    await installed.driver.executeScript(
      `window.__progress = [];
       return window.__VNO__.listen("portable-copy-progress", (e) => window.__progress.push(e.payload)).then(() => true);`,
    );
    const localStorage = JSON.stringify({ "vno.theme": "dark" });
    const made = await installed.invoke("make_portable_copy", {
      options: { target: `  ${stick} `, settings: true, signatures: true, local_storage: localStorage },
    });
    assert.deepEqual(made, { ok: true, value: join(stick, "Vornelo PDF") });
    const copy = made.value;
    for (const f of ["vornelo-pdf", "libvornelo-shell.so", "portable", "Data/localstorage-import.json"])
      assert.ok(existsSync(join(copy, f)), `${f} is in the copy`);
    assert.ok(statSync(join(copy, "vornelo-pdf")).mode & 0o100, "the copied program is executable");
    assert.equal(readFileSync(join(copy, "Data", "localstorage-import.json"), "utf8"), localStorage);

    const progress = await installed.driver.executeScript("return window.__progress");
    assert.ok(progress.length >= 2, "progress was reported");
    const total = progress[0].total;
    assert.equal(progress[0].done, 0);
    assert.equal(progress.at(-1).done, total);
    for (let i = 1; i < progress.length; i++) assert.ok(progress[i].done >= progress[i - 1].done);

    const again = await installed.invoke("make_portable_copy", {
      options: { target: join(stick, "missing"), settings: false, signatures: false },
    });
    assert.deepEqual(again, { ok: false, error: `${join(stick, "missing")} isn't available.`, type: "string" });
    const info = await installed.invoke("portable_info");
    assert.equal(info.value.portable, false);
    assert.deepEqual(await installed.invoke("take_local_storage_import"), { ok: true, value: null });
    await installed.dispose();
    apps.pop();

    const portable = await launch({ binary: join(copy, "vornelo-pdf"), dirs: makeHome() });
    apps.push(portable);
    // The page's own hand-over stores the settings, clears the file and reloads;
    // a call made before that reload can be cut off by it, so ask afterwards.
    await portable.waitForReload();
    assert.deepEqual(await portable.invoke("portable_info"), {
      ok: true,
      value: { portable: true, data_dir: join(copy, "Data") },
    });
    assert.ok(!existsSync(join(copy, "Data", "localstorage-import.json")));
    assert.deepEqual(await portable.invoke("take_local_storage_import"), { ok: true, value: null });
    assert.equal(await portable.driver.executeScript(`return localStorage.getItem("vno.theme")`), "dark");
  });
});
