import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { gate, host, resetHost, saveInvoke } from "./support/saveHost";
import { MemoryStorage } from "./support/memoryStorage";
import { blankPage, fakeSource, makeDoc } from "./support/docs";

vi.mock("../src/bridge", () => ({ invoke: (...a: Parameters<typeof saveInvoke>) => saveInvoke(...a) }));

import type { AutosaveMark } from "../src/core/saving/autosave";
import {
  createAutosaver,
  loadAutosave,
  loadOpenPaths,
  loadReopenSetting,
  saveAutosave,
  saveOpenPaths,
  startAutosaveLoop,
} from "../src/core/saving/autosave";
import type { EditCommand } from "../src/model/history";
import { applyCommand, undoCommand } from "../src/model/history";
import type { Doc } from "../src/model/model";

let storage: MemoryStorage;
beforeEach(() => {
  resetHost();
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("settings", () => {
  it.each([
    ["nothing stored", null, { on: true, every: 30 }],
    ["off, every minute", '{"on":false,"every":60}', { on: false, every: 60 }],
    ["on as 0 still counts as on", '{"on":0,"every":15}', { on: true, every: 15 }],
    ["an interval not offered", '{"on":true,"every":45}', { on: true, every: 30 }],
    ["the interval as text", '{"every":"300"}', { on: true, every: 30 }],
    ["not JSON", "nope", { on: true, every: 30 }],
  ])("%s", (_name, stored, expected) => {
    if (stored !== null) storage.values.set("vno-pdf-autosave", stored);
    expect(loadAutosave()).toEqual(expected);
  });

  it("stores and reads the open paths and the reopen flag", () => {
    saveAutosave({ on: false, every: 120 });
    expect(storage.values.get("vno-pdf-autosave")).toBe('{"on":false,"every":120}');
    saveOpenPaths(["/d/a.pdf", "/d/b.pdf"]);
    expect(loadOpenPaths()).toEqual(["/d/a.pdf", "/d/b.pdf"]);
    storage.values.set("vno-pdf-open-paths", '["/d/a.pdf", 3, null, "/d/c.pdf"]');
    expect(loadOpenPaths()).toEqual(["/d/a.pdf", "/d/c.pdf"]);
    storage.values.set("vno-pdf-open-paths", '{"0":"/d/a.pdf"}');
    expect(loadOpenPaths()).toEqual([]);
    expect(loadReopenSetting()).toBe(true);
    storage.values.set("vno-pdf-reopen", "false");
    expect(loadReopenSetting()).toBe(true);
    storage.values.set("vno-pdf-reopen", "0");
    expect(loadReopenSetting()).toBe(false);
  });
});

// A few open documents the loop reads through the same two functions the
// documents store gives it.
function openDocs(...docs: Doc[]) {
  const list = { docs, marks: new Map<string, AutosaveMark>() };
  const autosaver = createAutosaver({
    docIds: () => list.docs.map((d) => d.id),
    doc: (id) => list.docs.find((d) => d.id === id),
    marks: list.marks,
  });
  return { list, autosaver };
}

let edits = 0;
const edit = (doc: Doc): Doc => {
  edits += 1;
  const command: EditCommand = { label: `Edit ${edits}`, apply: (d) => ({ ...d }), revert: (d) => ({ ...d }) };
  return applyCommand(doc, command);
};

const writesOf = (id: string) =>
  host.calls.filter((c) => c.name === "recovery_put_doc" && (c.payload as { id: string }).id === id).length;
const deletesOf = (id: string) =>
  host.calls.filter((c) => c.name === "recovery_delete" && (c.payload as { id: string }).id === id).length;

describe("the autosave loop", () => {
  it("writes a document edited every second once per interval, and at once on blur", async () => {
    vi.useFakeTimers();
    const start = makeDoc([blankPage("p")], { id: "doc-busy" });
    const { list, autosaver } = openDocs(start);
    const win = new EventTarget();
    const stop = startAutosaveLoop(autosaver, win as unknown as Window);
    try {
      for (let s = 1; s <= 65; s++) {
        list.docs = [edit(list.docs[0]!)];
        await vi.advanceTimersByTimeAsync(1000);
      }
      // At 5 s (no mark yet), 35 s and 65 s.
      expect(writesOf("doc-busy")).toBe(3);

      win.dispatchEvent(new Event("blur"));
      await vi.advanceTimersByTimeAsync(0);
      // Nothing new since the write at 65 s.
      expect(writesOf("doc-busy")).toBe(3);

      list.docs = [edit(list.docs[0]!)];
      win.dispatchEvent(new Event("blur"));
      await vi.advanceTimersByTimeAsync(0);
      expect(writesOf("doc-busy")).toBe(4);
    } finally {
      stop();
    }
    // Stopped: no more runs.
    list.docs = [edit(list.docs[0]!)];
    await vi.advanceTimersByTimeAsync(60_000);
    expect(writesOf("doc-busy")).toBe(4);
  });

  it("does nothing while autosave is off", async () => {
    storage.values.set("vno-pdf-autosave", '{"on":false,"every":15}');
    const { autosaver } = openDocs(edit(makeDoc([blankPage("p")], { id: "doc-off" })));
    await autosaver.run(true);
    expect(host.calls).toEqual([]);
  });

  it("never writes a document with a password, even while dirty", async () => {
    const source = { ...fakeSource("src-pw", [[100, 100]]), password: "pw" };
    const doc = edit(
      makeDoc([{ kind: "src", key: "p", srcId: source.id, srcIndex: 0, rotation: 0 }], {
        id: "doc-pw",
        sources: { [source.id]: source },
      }),
    );
    const { list, autosaver } = openDocs(doc);
    await autosaver.run(true);
    list.docs = [edit(list.docs[0]!)];
    await autosaver.run(true);
    expect(host.calls.map((c) => c.name)).toEqual([]);
  });

  it("deletes the snapshot of a document undone to clean, only when this run wrote one", async () => {
    const saved = makeDoc([blankPage("p")], { id: "doc-undo" });
    const untouched = makeDoc([blankPage("p")], { id: "doc-clean" });
    const { list, autosaver } = openDocs(edit(saved), untouched);
    await autosaver.run(false);
    expect(writesOf("doc-undo")).toBe(1);
    list.docs = [undoCommand(list.docs[0]!), untouched];
    expect(list.docs[0]!.dirty).toBe(false);
    await autosaver.run(false);
    expect(deletesOf("doc-undo")).toBe(1);
    expect(host.docs.has("doc-undo")).toBe(false);
    expect(list.marks.has("doc-undo")).toBe(false);
    // Another run finds nothing to delete, and the clean document never had one.
    await autosaver.run(false);
    expect(deletesOf("doc-undo")).toBe(1);
    expect(deletesOf("doc-clean")).toBe(0);
  });

  it("logs a failed write and tries again on the next run", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { list, autosaver } = openDocs(edit(makeDoc([blankPage("p")], { id: "doc-retry" })));
    host.fail["recovery_put_doc"] = "disk full";
    await autosaver.run(false);
    expect(warn).toHaveBeenCalledWith("[autosave]", "disk full");
    expect(list.marks.has("doc-retry")).toBe(false);
    delete host.fail["recovery_put_doc"];
    await autosaver.run(false);
    expect(host.docs.has("doc-retry")).toBe(true);
  });

  it("runs one at a time, and writes the current version of each document", async () => {
    const { list, autosaver } = openDocs(
      edit(makeDoc([blankPage("p")], { id: "doc-1" })),
      edit(makeDoc([blankPage("p")], { id: "doc-2", title: "old title" })),
    );
    const parked = gate();
    host.before["recovery_put_doc"] = () => parked.wait;
    const first = autosaver.run(false);
    await vi.waitFor(() => expect(autosaver.running()).toBe(true));
    await autosaver.run(true);
    // doc-2 changes while doc-1 is being written.
    list.docs = [list.docs[0]!, edit({ ...list.docs[1]!, title: "new title" })];
    parked.open();
    await first;
    expect(writesOf("doc-1")).toBe(1);
    expect(writesOf("doc-2")).toBe(1);
    expect(JSON.parse(host.docs.get("doc-2")!).title).toBe("new title");
  });
});
