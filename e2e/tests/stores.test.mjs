// The file commands and the local stores through the real window: bytes
// written and read back, the recent list, and a crash-recovery snapshot.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { exe, launch, makeHome } from "../lib/app.js";
import { descendants } from "../lib/processes.js";

describe("files and local stores", () => {
  let app;
  let dataDir;

  before(async () => {
    app = await launch();
    const info = await app.invoke("portable_info");
    assert.equal(info.ok, true);
    dataDir = info.value.data_dir;
    assert.ok(dataDir.startsWith(app.dirs.XDG_DATA_HOME), dataDir);
  });
  after(async () => app && (await app.dispose()));

  test("write_file then read_file give back the same bytes under a non-ASCII path", async () => {
    const target = join(app.dirs.HOME, "Résumés été", "Überblick 日本 ✓.pdf");
    const bytes = Array.from({ length: 70000 }, (_, i) => (i * 31 + (i >> 8)) & 0xff);
    const wrote = await app.invoke("write_file", bytes, { headers: { path: encodeURIComponent(target) } }, { bytes: true });
    assert.deepEqual(wrote, { ok: true, value: null });
    assert.deepEqual(Array.from(readFileSync(target)), bytes);
    assert.deepEqual(await app.invoke("read_file", { path: target }), { ok: true, value: { bytes } });

    // Replacing it leaves the one file, wholly new.
    const again = await app.invoke("write_file", [1, 2, 3], { headers: { path: encodeURIComponent(target) } }, { bytes: true });
    assert.equal(again.ok, true);
    assert.deepEqual(Array.from(readFileSync(target)), [1, 2, 3]);
    const missing = await app.invoke("read_file", { path: target + ".nope" });
    assert.deepEqual(missing, {
      ok: false,
      error: `Couldn't read ${target}.nope: No such file or directory (os error 2)`,
      type: "string",
    });
  });

  test("add_recent_file and get_recent_files keep the list in recent.json", async () => {
    const a = join(app.dirs.HOME, "a.pdf");
    const b = join(app.dirs.HOME, "B é.pdf");
    writeFileSync(a, "%PDF-1.4\n%a\n");
    writeFileSync(b, "%PDF-1.4\n");
    assert.equal((await app.invoke("add_recent_file", { path: a })).ok, true);
    const added = await app.invoke("add_recent_file", { path: b });
    assert.equal(added.ok, true);
    assert.deepEqual(
      added.value.map((f) => [f.path, f.name, f.size]),
      [
        [b, "B é.pdf", 9],
        [a, "a.pdf", 12],
      ],
    );
    assert.ok(added.value[0].opened_at >= added.value[1].opened_at);

    const listed = await app.invoke("get_recent_files");
    assert.deepEqual(listed, { ok: true, value: added.value });
    const stored = JSON.parse(readFileSync(join(dataDir, "recent.json"), "utf8"));
    assert.deepEqual(stored, added.value);

    const removed = await app.invoke("remove_recent_file", { path: b });
    assert.deepEqual(removed.value.map((f) => f.path), [a]);
  });

  test("recovery_put_blob, recovery_put_doc and recovery_list store a snapshot", async () => {
    const blob = Array.from({ length: 5000 }, (_, i) => (i * 7) & 0xff);
    const hash = createHash("sha256").update(Buffer.from(blob)).digest("hex");
    const put = await app.invoke("recovery_put_blob", blob, { headers: { "x-hash": hash } }, { bytes: true });
    assert.deepEqual(put, { ok: true, value: null });
    const snapshot = JSON.stringify({ id: "doc-k3j9", savedAt: 1, blobs: [hash] });
    assert.deepEqual(await app.invoke("recovery_put_doc", { id: "doc-k3j9", json: snapshot }), { ok: true, value: null });

    assert.deepEqual(await app.invoke("recovery_list"), { ok: true, value: [{ id: "doc-k3j9", json: snapshot }] });
    assert.deepEqual(await app.invoke("recovery_has_blobs", { hashes: [hash, "not valid"] }), {
      ok: true,
      value: [true, false],
    });
    assert.deepEqual(await app.invoke("recovery_get_blob", { hash }), { ok: true, value: { bytes: blob } });
    assert.ok(existsSync(join(dataDir, "recovery", "blobs", hash)));

    const bad = await app.invoke("recovery_put_doc", { id: "../escape", json: "{}" });
    assert.deepEqual([bad.ok, bad.error], [false, "bad recovery name"]);

    // A dropped blob goes at once, unless a stored snapshot names it.
    const original = [1, 2, 3, 4];
    const originalHash = createHash("sha256").update(Buffer.from(original)).digest("hex");
    await app.invoke("recovery_put_blob", original, { headers: { "x-hash": originalHash } }, { bytes: true });
    assert.deepEqual(await app.invoke("recovery_drop_blobs", { hashes: [originalHash, hash] }), { ok: true, value: null });
    assert.deepEqual(await app.invoke("recovery_has_blobs", { hashes: [originalHash, hash] }), { ok: true, value: [false, true] });

    assert.deepEqual(await app.invoke("recovery_delete", { id: "doc-k3j9" }), { ok: true, value: null });
    assert.deepEqual(await app.invoke("recovery_list"), { ok: true, value: [] });
  });
});

function programPid(app) {
  for (const pid of descendants(app.driverProcess.pid)) {
    try {
      if (realpathSync(`/proc/${pid}/exe`) === realpathSync(exe)) return pid;
    } catch {
      // not ours to read, or gone
    }
  }
  return null;
}

describe("a save killed half-way", () => {
  test("leaves the whole old file or the whole new one", async () => {
    const dirs = makeHome();
    const target = join(dirs.HOME, "big.pdf");
    const size = 24 << 20;
    writeFileSync(target, Buffer.alloc(size, 0x41));
    for (let round = 0; round < 6; round++) {
      const app = await launch({ dirs });
      try {
        const pid = programPid(app);
        assert.ok(pid, "found the program's process");
        // The bytes are made in the page: 24 MB through the driver would be slow.
        await app.driver.executeScript(
          `const [path, size, fill] = arguments;
           window.__VNO__.invoke("write_file", new Uint8Array(size).fill(fill), {headers: {path: encodeURIComponent(path)}});`,
          target,
          size + round * 1000,
          0x42 + round,
        );
        await sleep(30 + round * 50);
        process.kill(pid, "SIGKILL");
      } finally {
        await app.quit();
      }
      const bytes = readFileSync(target);
      const first = bytes[0];
      const whole = bytes.every((b) => b === first);
      const oldOne = first === 0x41 && bytes.length === size;
      const newOne = first === 0x42 + round && bytes.length === size + round * 1000;
      const earlier = first >= 0x42 && first < 0x42 + round && bytes.length === size + (first - 0x42) * 1000;
      assert.ok(whole && (oldOne || newOne || earlier), `round ${round}: ${bytes.length} bytes starting ${first}`);
    }
    rmSync(dirs.HOME, { recursive: true, force: true });
  });
});
