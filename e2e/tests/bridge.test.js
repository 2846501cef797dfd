// The command bridge in the real window: names, JSON and raw-body calls,
// the gate against other origins, and a window that answers while a slow
// command runs.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { launch, makeHome } from "../lib/app.js";

describe("the command bridge", () => {
  let app;

  before(async () => {
    app = await launch({ dirs: makeHome() });
  });
  after(async () => app && (await app.dispose()));

  test("an unknown name is refused with its not-found text", async () => {
    assert.deepEqual(await app.invoke("nope"), { ok: false, error: "Command nope not found", type: "string" });
  });

  test("built-in keys pass the gate only when granted, and unhandled ones say so", async () => {
    const cases = [
      ["plugin:window|maximize", "Command plugin:window|maximize not allowed by ACL"],
      ["plugin:Window|minimize", "Command plugin:Window|minimize not allowed by ACL"],
      ["plugin:window", "Command plugin:window not allowed by ACL"],
      ["plugin:tray|new", "Command new not found"],
    ];
    for (const [key, text] of cases) {
      const r = await app.invoke(key, {});
      assert.deepEqual([key, r.ok, r.error], [key, false, text]);
    }
    assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.2.3" });
    assert.deepEqual(await app.invoke("plugin:window|is_maximized", { label: "main" }), { ok: true, value: false });
  });

  test("a page of another origin is refused before anything runs", async () => {
    // A sandboxed frame has an origin of its own. Under the page's policy its
    // inline script never runs, so it can't post its request to the host at
    // all; had it run and been dispatched, the recovery store would hold its
    // snapshot.
    const outcome = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const frame = document.createElement("iframe");
      frame.setAttribute("sandbox", "allow-scripts");
      frame.srcdoc = "<script>" +
        "fetch('vno-ipc://localhost/recovery_put_doc', {method: 'POST', body: JSON.stringify({id: 'foreign1', json: '{}'}), headers: {'Content-Type': 'text/plain'}})" +
        ".then(r => r.text().then(t => parent.postMessage({status: r.status, text: t}, '*')))" +
        ".catch(e => parent.postMessage({rejected: String(e)}, '*'));" +
        "parent.postMessage({shim: typeof window.__VNO__}, '*');" +
        "<" + "/script>";
      const seen = [];
      window.addEventListener("message", (e) => seen.push(e.data));
      frame.addEventListener("load", () => setTimeout(() => done(seen), 1500));
      document.body.appendChild(frame);`);
    assert.deepEqual(outcome, [], `the other origin's script ran: ${JSON.stringify(outcome)}`);

    // The same call from our own page does write, so the witness works.
    assert.deepEqual(await app.invoke("recovery_put_doc", { id: "own1", json: "{}" }), { ok: true, value: null });
    const list = await app.invoke("recovery_list");
    assert.ok(list.ok, JSON.stringify(list));
    const ids = list.value.map((e) => e.id);
    assert.ok(ids.includes("own1"), JSON.stringify(ids));
    assert.ok(!ids.includes("foreign1"), JSON.stringify(ids));
  });

  test("a raw body with percent-encoded header parameters round-trips", async () => {
    const folder = join(app.dirs.HOME, "dossier ü|100%");
    mkdirSync(folder);
    const target = join(folder, "out.bin");
    const bytes = [0, 1, 2, 37, 124, 128, 200, 255];
    const wrote = await app.invoke("write_file", bytes, { headers: { path: encodeURIComponent(target) } }, { bytes: true });
    assert.deepEqual(wrote, { ok: true, value: null });
    assert.deepEqual(await app.invoke("read_file", { path: target }), { ok: true, value: { bytes } });

    const bad = await app.invoke("protect_pdf", [37, 80], { headers: { "x-user-pw": "%zz" } }, { bytes: true });
    assert.deepEqual([bad.ok, bad.error], [false, "bad percent-encoding"]);
    const jsonBody = await app.invoke("write_file", { path: target }, { headers: { path: encodeURIComponent(target) } });
    assert.deepEqual([jsonBody.ok, jsonBody.error], [false, "write_file expects a raw byte body"]);
  });

  test("while a slow command runs, other commands complete", async () => {
    // Reading a pipe blocks until someone writes to it.
    const fifo = join(app.dirs.HOME, "slow.fifo");
    assert.equal(spawnSync("mkfifo", [fifo]).status, 0);
    await app.start("slow", "read_file", { path: fifo });
    await new Promise((r) => setTimeout(r, 300));

    assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.2.3" });
    const task = await app.invoke("optimize_pdf", {});
    assert.deepEqual([task.ok, task.error], [false, "expected raw PDF bytes"]);
    assert.equal((await app.settled("slow")).done, false, "the slow command is still running");

    writeFileSync(fifo, "late");
    const slow = await app.waitSettled("slow");
    assert.deepEqual(slow, { done: true, ok: true, value: { bytes: [...Buffer.from("late")] } });
  });
});
