// Every kind of page data follows its page through each road a page takes:
// duplicate, delete, move, copy to another document, the export job, and a
// recovery snapshot written and restored. One table row per kind; a kind
// added to the registry without a sample here fails to compile.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { host, resetHost, saveInvoke } from "./support/saveHost";
import { blankPage, makeDoc, textEdit } from "./support/docs";

vi.mock("../src/bridge", () => ({ invoke: (...a: Parameters<typeof saveInvoke>) => saveInvoke(...a) }));

import {
  deletePagesCommand,
  duplicatePagesCommand,
  extractPageBundle,
  insertPageBundleCommand,
  movePagesCommand,
} from "../src/core/pageCommands";
import { buildExportJob } from "../src/core/saving/savePipeline";
import { restoreDoc, writeRecoverySnapshot, type RecoverySnapshot } from "../src/core/saving/recoveryClient";
import { redoCommand, undoCommand, applyCommand } from "../src/model/history";
import type { Doc } from "../src/model/model";
import {
  currentPageData,
  pageDataKinds,
  type PageDataField,
  type PageDataValues,
} from "../src/model/pageData";

beforeEach(() => resetHost());

const samples: { [F in PageDataField]: () => PageDataValues[F] } = {
  // Image bytes, so the snapshot has to store a blob and bring it back.
  overlays: () => [
    {
      kind: "image",
      id: "ov-1",
      x: 10,
      y: 20,
      width: 30,
      height: 40,
      rotation: 0,
      opacity: 1,
      assetId: "img-1",
      bytes: new Uint8Array([137, 80, 78, 71, 9]),
      mime: "image/png",
    },
  ],
  textEdits: () => [textEdit("run-1")],
  ocrText: () => ({
    words: [{ text: "word", x0: 1, y0: 2, x1: 3, y1: 4, conf: 90, baseline: 4, size: 2, line: 0 }],
    toPage: [1, 0, 0, 1, 0, 0],
  }),
};

// Pages a, b, c; only page b holds data, of one kind.
function docWith(field: PageDataField): Doc {
  return makeDoc([blankPage("a"), blankPage("b"), blankPage("c")], { id: `doc-${field}`, [field]: { b: samples[field]() } });
}

const valueAt = (doc: Doc, field: PageDataField, key: string): unknown =>
  (doc[field] as Record<string, unknown> | undefined)?.[key];

// What a copy's value must equal: the same, apart from fresh object ids.
function withoutIds(value: unknown): unknown {
  return Array.isArray(value) ? value.map(({ id: _id, ...rest }) => (rest.kind ? rest : { ...rest, id: "kept" })) : value;
}

describe.each(pageDataKinds.map((k) => [k.field, k] as const))("page data %s", (field, kind) => {
  it("is copied by duplicate, dropped again by its undo, and the redo brings back the same copy", () => {
    const doc = docWith(field);
    const after = applyCommand(doc, duplicatePagesCommand(doc, new Set(["b"]))!);
    const copyKey = after.pages[2]!.key;
    expect(after.pages.map((p) => p.key).slice(0, 2)).toEqual(["a", "b"]);
    expect(withoutIds(valueAt(after, field, copyKey))).toEqual(withoutIds(valueAt(doc, field, "b")));
    if (field === "overlays") expect((valueAt(after, field, copyKey) as { id: string }[])[0]!.id).not.toBe("ov-1");

    const undone = undoCommand(after);
    expect(valueAt(undone, field, copyKey)).toBeUndefined();
    expect(valueAt(undone, field, "b")).toEqual(valueAt(doc, field, "b"));
    expect(valueAt(redoCommand(undone), field, copyKey)).toEqual(valueAt(after, field, copyKey));
  });

  it("stays with a deleted page for its undo but leaves the export job", async () => {
    const doc = docWith(field);
    const after = applyCommand(doc, deletePagesCommand(doc, new Set(["b"])));
    expect(valueAt(after, field, "b")).toEqual(valueAt(doc, field, "b"));
    expect(currentPageData(after)[field] ?? []).toEqual([]);
    const job = await buildExportJob(after);
    expect(job[field] === undefined || Object.keys(job[field]!).length === 0).toBe(true);
    expect(currentPageData(undoCommand(after))[field]).toEqual([["b", valueAt(doc, field, "b")]]);
  });

  it("follows a moved page and goes into the export job under its key", async () => {
    const doc = docWith(field);
    const after = applyCommand(doc, movePagesCommand(doc, new Set(["b"]), 3)!);
    expect(after.pages.map((p) => p.key)).toEqual(["a", "c", "b"]);
    expect(currentPageData(after)[field]).toEqual([["b", valueAt(doc, field, "b")]]);
    const job = await buildExportJob(after);
    expect(job[field]).toEqual({ b: valueAt(doc, field, "b") });
  });

  it("is copied to another document under the new page key, and leaves it on undo", async () => {
    const from = docWith(field);
    const bundle = await extractPageBundle(from, new Set(["b"]));
    const newKey = bundle.pages[0]!.key;
    expect(newKey).not.toBe("b");

    const target = makeDoc([blankPage("x")], { id: "doc-target" });
    const after = applyCommand(target, insertPageBundleCommand(target, bundle, 1, "Paste page"));
    expect(after.pages.map((p) => p.key)).toEqual(["x", newKey]);
    expect(withoutIds(valueAt(after, field, newKey))).toEqual(withoutIds(valueAt(from, field, "b")));
    const back = undoCommand(after);
    expect(valueAt(back, field, newKey)).toBeUndefined();
  });

  it("is written to a snapshot for current pages only and restored as it was", async () => {
    const doc = { ...docWith(field), [field]: { b: samples[field](), gone: samples[field]() } };
    await writeRecoverySnapshot(doc);
    const snapshot = JSON.parse(host.docs.get(doc.id)!) as RecoverySnapshot;
    expect(snapshot[field]!.map(([key]) => key)).toEqual(["b"]);
    if (kind.bytes) expect(snapshot.blobs.length).toBeGreaterThan(0);

    const restored = await restoreDoc(snapshot);
    expect(restored[field]).toEqual({ b: samples[field]() });
    for (const other of pageDataKinds) {
      if (other.field === field) continue;
      // A kind the document didn't hold: empty when every document has it, absent otherwise.
      expect(restored[other.field]).toEqual(other.always ? {} : undefined);
    }
  });
});

describe("the page-data registry", () => {
  it("names every page-keyed map of a document once", () => {
    const fields = pageDataKinds.map((k) => k.field);
    expect(new Set(fields).size).toBe(fields.length);
    expect(fields.sort()).toEqual(Object.keys(samples).sort());
  });
});
