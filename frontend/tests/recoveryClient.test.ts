import { createHash } from "node:crypto";
import { PDFDocument, PDFRawStream, StandardFonts, decodePDFRawStream } from "pdf-lib";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { BuildWorker, danglingBlobs, encryptPdf, gate, host, resetHost, samplePdf, saveInvoke } from "./support/saveHost";
import { blankPage, fakeSource, makeDoc } from "./support/docs";

vi.mock("../src/bridge", () => ({ invoke: (...a: Parameters<typeof saveInvoke>) => saveInvoke(...a) }));
// A file the PDF writer can't rework, when a test says so.
vi.mock("../src/core/saving/recoveryRedacted", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/core/saving/recoveryRedacted")>();
  return { ...real, snapshotBytes: vi.fn(real.snapshotBytes) };
});

import { setExportWorkerFactory } from "../src/core/saving/exportClient";
import { loadSource } from "../src/core/loader";
import type { Doc } from "../src/model/model";
import { extractPageBundle, insertPageBundleCommand, replaceSourcesCommand } from "../src/core/pageCommands";
import type { ImageObject } from "../src/model/records";
import { defaultDecorations } from "../src/model/records";
import {
  blobHash,
  canWriteRecovery,
  deleteRecovery,
  listRecoverySnapshots,
  recoveryIdle,
  replaceBlobs,
  restoreDoc,
  retireRecovery,
  writeRecoverySnapshot,
} from "../src/core/saving/recoveryClient";
import type { RecoverySnapshot } from "../src/core/saving/recoveryClient";
import { snapshotBytes } from "../src/core/saving/recoveryRedacted";

beforeAll(() => setExportWorkerFactory(() => new BuildWorker() as unknown as Worker));
beforeEach(() => resetHost());

const sha = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

function image(id: string, bytes: Uint8Array): ImageObject {
  return { kind: "image", id, x: 10, y: 20, width: 30, height: 40, rotation: 0, opacity: 1, assetId: "img-1", bytes, mime: "image/png" };
}

async function realDoc(id: string, over: Partial<Doc> = {}): Promise<Doc> {
  const source = await loadSource(await samplePdf(2), "a.pdf", "/d/a.pdf");
  return makeDoc(
    source.sizes.map((_, i) => ({ kind: "src" as const, key: `p${i}`, srcId: source.id, srcIndex: i, rotation: 0 as const })),
    { id, title: "a.pdf", path: "/d/a.pdf", sources: { [source.id]: source }, dirty: true, ...over },
  );
}

const stored = (id: string) => JSON.parse(host.docs.get(id)!) as RecoverySnapshot;

describe("blob references", () => {
  it("replaces byte arrays at any depth and records each hash once", async () => {
    const a = new Uint8Array([1, 2, 3]);
    const same = new Uint8Array([1, 2, 3]);
    const found = new Map<string, Uint8Array>();
    const out = await replaceBlobs({ list: [a, { deep: same }], n: 1, s: "x", nil: null }, found);
    expect(out).toEqual({ list: [{ blob: sha(a) }, { deep: { blob: sha(a) } }], n: 1, s: "x", nil: null });
    expect([...found.keys()]).toEqual([sha(a)]);
    expect(await blobHash(a)).toBe(sha(a));
  });

  it("hashes each byte array object once", async () => {
    const digest = vi.spyOn(crypto.subtle, "digest");
    const bytes = new Uint8Array([4, 5, 6]);
    await Promise.all([blobHash(bytes), blobHash(bytes), replaceBlobs([bytes, { b: bytes }], new Map())]);
    expect(digest).toHaveBeenCalledTimes(1);
    await blobHash(bytes.slice());
    expect(digest).toHaveBeenCalledTimes(2);
    digest.mockRestore();
  });
});

describe("snapshot JSON", () => {
  it("writes members in order, names every blob once, and restores overlays with their bytes", async () => {
    const picture = new Uint8Array([137, 80, 78, 71, 9, 9, 9]);
    const samePicture = picture.slice();
    const mark = new Uint8Array([255, 216, 1]);
    const decorations = defaultDecorations();
    decorations.watermark = { ...decorations.watermark, enabled: true, kind: "image", image: { bytes: mark, mime: "image/jpeg", w: 2, h: 2 } };
    const doc = await realDoc("doc-json", {
      overlays: { p0: [image("ov-1", picture), image("ov-2", samePicture)], removed: [image("ov-3", new Uint8Array([7]))] },
      textEdits: { p1: [] },
      formValues: { "s::name": "Ann", "s::ok": true },
      ocrText: { p0: { words: [], toPage: [1, 0, 0, 1, 0, 0] } },
      decorations,
      meta: { title: "Quarterly" },
    });
    const source = Object.values(doc.sources)[0]!;

    await writeRecoverySnapshot(doc);

    const json = host.docs.get("doc-json")!;
    const snap = JSON.parse(json) as RecoverySnapshot;
    expect(Object.keys(snap)).toEqual([
      "version", "id", "title", "path", "savedAt", "blobs", "sources", "pages",
      "overlays", "textEdits", "formValues", "ocrText", "decorations", "meta", "diskHash",
    ]);
    expect(json).not.toMatch(/\s"|":\s/);
    // What the file held as opened: the source read from it.
    expect(snap.diskHash).toBe(sha(source.bytes));
    expect(snap.blobs).toEqual([sha(source.bytes), sha(picture), sha(mark)]);
    expect(snap.sources).toEqual([{ id: source.id, name: "a.pdf", path: "/d/a.pdf", hash: sha(source.bytes) }]);
    expect(Object.keys(snap.sources[0]!)).toEqual(["id", "name", "path", "hash"]);
    expect(snap.overlays.map(([key]) => key)).toEqual(["p0"]);
    expect(snap.overlays[0]![1]).toEqual([
      { ...image("ov-1", picture), bytes: { blob: sha(picture) } },
      { ...image("ov-2", picture), bytes: { blob: sha(picture) } },
    ]);
    expect(snap.formValues).toEqual([["s::name", "Ann"], ["s::ok", true]]);
    expect((snap.decorations as { watermark: { image: { bytes: unknown } } }).watermark.image.bytes).toEqual({ blob: sha(mark) });
    // Every blob is in the store before the document that names it.
    const order = host.calls.map((c) => c.name);
    expect(order.filter((n) => n === "recovery_put_blob")).toHaveLength(3);
    expect(order.lastIndexOf("recovery_put_blob")).toBeLessThan(order.indexOf("recovery_put_doc"));
    expect(host.blobs.size).toBe(3);

    const [listed] = await listRecoverySnapshots();
    const back = await restoreDoc(listed!);
    // The snapshot's id, so the restored document's autosaves replace that snapshot rather than add one.
    expect(back.id).toBe(listed!.id);
    expect(back.diskCheck).toBe(sha(source.bytes));
    expect(back).toMatchObject({ title: "a.pdf", path: "/d/a.pdf", dirty: true, neverSaved: true, savedTop: null });
    expect(back.history).toEqual({ undo: [], redo: [] });
    expect(Object.keys(back.sources)).toEqual([source.id]);
    expect(back.sources[source.id]!.pageCount).toBe(2);
    expect(back.pages).toEqual(doc.pages);
    expect(back.overlays.p0).toEqual(doc.overlays.p0);
    expect((back.overlays.p0![0] as ImageObject).bytes).toBeInstanceOf(Uint8Array);
    expect(back.overlays.removed).toBeUndefined();
    expect(back.formValues).toEqual(doc.formValues);
    expect(back.ocrText).toEqual(doc.ocrText);
    expect(back.decorations).toEqual(decorations);
    expect(back.meta).toEqual({ title: "Quarterly" });
  });

  it("leaves out absent members and blobs of sources no page uses", async () => {
    const unused = fakeSource("src-unused", [[10, 10]]);
    const doc = makeDoc([blankPage("b")], { id: "doc-bare", title: "New.pdf", sources: { [unused.id]: unused } });
    await writeRecoverySnapshot(doc);
    const snap = stored("doc-bare");
    expect(Object.keys(snap)).toEqual(["version", "id", "title", "savedAt", "blobs", "sources", "pages", "overlays", "textEdits", "formValues"]);
    expect(snap.blobs).toEqual([]);
  });

  it("rejects a restore whose blob is gone, with the host's text", async () => {
    const doc = await realDoc("doc-gone");
    await writeRecoverySnapshot(doc);
    host.blobs.clear();
    await expect(restoreDoc(stored("doc-gone"))).rejects.toMatch(/^Couldn't read blob /);
  });
});

describe("listing", () => {
  it("keeps version 1 entries with pages, newest first, and survives a failed list", async () => {
    const entry = (over: object) => JSON.stringify({ version: 1, id: "x", title: "t", savedAt: 1, blobs: [], sources: [], pages: [], ...over });
    host.docs.set("old", entry({ id: "old", savedAt: 100 }));
    host.docs.set("new", entry({ id: "new", savedAt: 300 }));
    host.docs.set("v2", entry({ id: "v2", version: 2 }));
    host.docs.set("nopages", entry({ id: "nopages", pages: {} }));
    host.docs.set("broken", "{not json");
    expect((await listRecoverySnapshots()).map((s) => s.id)).toEqual(["new", "old"]);
    host.fail["recovery_list"] = "Couldn't read the recovery folder";
    expect(await listRecoverySnapshots()).toEqual([]);
  });
});

describe("a redacted document's snapshot", () => {
  // Two pages; the second holds the secret in its text and in a form field of its own.
  async function secretPdf(): Promise<Uint8Array> {
    const pdf = await PDFDocument.create();
    const font = await pdf.embedFont(StandardFonts.Helvetica);
    const [cover, secret] = [pdf.addPage([300, 300]), pdf.addPage([300, 300])];
    cover.drawText("Cover stays", { x: 20, y: 200, size: 14, font });
    secret.drawText("SECRET-4711", { x: 20, y: 200, size: 14, font });
    const form = pdf.getForm();
    const name = form.createTextField("name");
    name.setText("Ann");
    name.addToPage(cover, { x: 20, y: 100, width: 100, height: 20 });
    const account = form.createTextField("account");
    account.setText("SECRET-4711");
    account.addToPage(secret, { x: 20, y: 100, width: 100, height: 20 });
    return pdf.save();
  }

  // Every object and decoded stream of a file as one text, hex strings spelt out.
  async function allText(bytes: Uint8Array): Promise<string> {
    const pdf = await PDFDocument.load(bytes);
    const parts: string[] = [];
    for (const [, obj] of pdf.context.enumerateIndirectObjects()) {
      parts.push(obj.toString());
      if (obj instanceof PDFRawStream) parts.push(new TextDecoder("latin1").decode(decodePDFRawStream(obj).decode()));
    }
    const text = parts.join("\n");
    const spelt = [...text.matchAll(/<([0-9A-Fa-f\s]+)>/g)].map(([, hex]) => {
      const b = Uint8Array.from(hex!.replace(/\s/g, "").match(/../g) ?? [], (h) => parseInt(h, 16));
      return b[0] === 0xfe && b[1] === 0xff ? new TextDecoder("utf-16be").decode(b.subarray(2)) : new TextDecoder("latin1").decode(b);
    });
    return [text, ...spelt].join("\n");
  }

  it("keeps the file without the redacted page, and the whole file stored before goes", async () => {
    const original = await loadSource(await secretPdf(), "secret.pdf", "/d/secret.pdf");
    const picture = await loadSource(await samplePdf(1), "secret.pdf (redacted)");
    picture.rebuiltFrom = { srcId: original.id, srcIndex: 1 };
    const page = (key: string, srcId: string, srcIndex: number) => ({ kind: "src" as const, key, srcId, srcIndex, rotation: 0 as const });
    const before = makeDoc([page("p0", original.id, 0), page("p1", original.id, 1)], {
      id: "doc-redacted",
      title: "secret.pdf",
      sources: { [original.id]: original },
      dirty: true,
    });
    await writeRecoverySnapshot(before);
    expect(host.blobs.has(sha(original.bytes))).toBe(true);
    expect(await allText(original.bytes)).toContain("SECRET-4711");

    const after: Doc = { ...before, sources: { ...before.sources, [picture.id]: picture }, pages: [page("p0", original.id, 0), page("p1", picture.id, 0)] };
    await writeRecoverySnapshot(after);
    expect(host.blobs.has(sha(original.bytes))).toBe(false);
    const snapshot = stored("doc-redacted");
    const kept = host.blobs.get(snapshot.sources.find((s) => s.id === original.id)!.hash)!;
    expect(await allText(kept)).not.toContain("SECRET");
    for (const bytes of host.blobs.values()) expect(await allText(bytes)).not.toContain("SECRET");

    // What stays works as before: the cover page, its field, the page places.
    const back = await restoreDoc(snapshot);
    const restored = back.sources[original.id]!;
    expect(restored.pageCount).toBe(2);
    const cover = await (await restored.pdf.getPage(1)).getTextContent();
    expect(cover.items.map((i) => ("str" in i ? i.str : "")).join("")).toBe("Cover stays");
    expect(Object.keys((await restored.pdf.getFieldObjects()) ?? {})).toEqual(["name"]);

    // Undone, the document is its whole file again.
    await writeRecoverySnapshot(before);
    expect(stored("doc-redacted").sources.map((s) => s.hash)).toEqual([sha(original.bytes)]);

    // Saved once redacted, its snapshot goes and the whole file is dropped with it, not left to the grace period.
    host.calls.length = 0;
    await deleteRecovery("doc-redacted", after);
    expect(host.calls.map((c) => [c.name, c.payload])).toEqual([
      ["recovery_delete", { id: "doc-redacted" }],
      ["recovery_drop_blobs", { hashes: [sha(original.bytes)] }],
    ]);
    for (const s of [original, picture, restored]) await s.pdf.destroy();
  });

  it("drops the snapshot and the whole file when the file can't be kept without the page", async () => {
    const original = await loadSource(await samplePdf(2), "a.pdf");
    const picture = await loadSource(await samplePdf(1), "a.pdf (redacted)");
    picture.rebuiltFrom = { srcId: original.id, srcIndex: 1 };
    const page = (key: string, srcId: string, srcIndex: number) => ({ kind: "src" as const, key, srcId, srcIndex, rotation: 0 as const });
    const before = makeDoc([page("p0", original.id, 0), page("p1", original.id, 1)], { id: "doc-broken", sources: { [original.id]: original }, dirty: true });
    await writeRecoverySnapshot(before);
    expect(host.blobs.has(sha(original.bytes))).toBe(true);
    const after: Doc = {
      ...before,
      sources: { ...before.sources, [picture.id]: picture },
      pages: [page("p0", original.id, 0), page("p1", picture.id, 0)],
    };
    vi.mocked(snapshotBytes).mockRejectedValueOnce(new Error("Failed to parse PDF document"));
    await expect(writeRecoverySnapshot(after)).rejects.toThrow("Failed to parse PDF document");
    expect(host.docs.has("doc-broken")).toBe(false);
    expect(host.blobs.has(sha(original.bytes))).toBe(false);
    for (const s of [original, picture]) await s.pdf.destroy();
  });
});

describe("protected content never reaches the store", () => {
  it("skips documents with a password, and pages copied out of one", async () => {
    const locked = encryptPdf(await samplePdf(1), "pw");
    const source = { ...fakeSource("src-locked", [[300, 400]]), bytes: locked, path: "/d/l.pdf", password: "pw" };
    const protectedDoc = makeDoc([{ kind: "src", key: "lp", srcId: source.id, srcIndex: 0, rotation: 0 }], {
      id: "doc-locked",
      sources: { [source.id]: source },
      dirty: true,
    });
    const plain = makeDoc([blankPage("b")], { id: "doc-plain", dirty: true });
    expect(canWriteRecovery(protectedDoc)).toBe(false);
    expect(canWriteRecovery(plain)).toBe(true);

    // The copy is decrypted and holds no password of its own.
    const bundle = await extractPageBundle(protectedDoc);
    expect(bundle.sources[0]!.password).toBeUndefined();
    const merged = insertPageBundleCommand(plain, bundle, 1, "Insert pages").apply(plain);
    expect(canWriteRecovery(merged)).toBe(false);

    // New bytes put in place of the protected source (grayscale) stay protected too.
    const gray = { ...fakeSource("src-locked", [[300, 400]]), path: "/d/l.pdf" };
    const converted = replaceSourcesCommand(protectedDoc, [gray], "Convert to grayscale").apply(protectedDoc);
    expect(converted.sources["src-locked"]!.password).toBeUndefined();
    expect(canWriteRecovery(converted)).toBe(false);

    await writeRecoverySnapshot(protectedDoc);
    await writeRecoverySnapshot(merged);
    await writeRecoverySnapshot(converted);
    expect(host.docs.size).toBe(0);
    expect(host.blobs.size).toBe(0);
  });
});

describe("one queue for writes and deletes", () => {
  it("leaves no snapshot behind when the document closes while its write runs", async () => {
    const doc = await realDoc("doc-closing");
    const parked = gate();
    host.before["recovery_put_blob"] = () => parked.wait;
    const writing = writeRecoverySnapshot(doc);
    await vi.waitFor(() => expect(host.calls.some((c) => c.name === "recovery_put_blob")).toBe(true));
    const closing = retireRecovery("doc-closing");
    parked.open();
    await Promise.all([writing, closing]);
    // A write queued after the close stays a no-op too.
    await writeRecoverySnapshot(doc);
    expect(host.docs.has("doc-closing")).toBe(false);
    expect(host.blobs.size).toBe(0);
  });

  it("never lets a delete prune the blobs of a write between its blobs and its document", async () => {
    const a = await realDoc("doc-a");
    const b = await realDoc("doc-b");
    await writeRecoverySnapshot(a);
    const parked = gate();
    host.before["recovery_put_doc"] = (call) => ((call.payload as { id: string }).id === "doc-b" ? parked.wait : undefined);
    const writing = writeRecoverySnapshot(b);
    const bReachedDoc = () => host.calls.some((c) => c.name === "recovery_put_doc" && (c.payload as { id: string }).id === "doc-b");
    await vi.waitFor(() => expect(bReachedDoc()).toBe(true));
    const deleting = deleteRecovery("doc-a");
    parked.open();
    await Promise.all([writing, deleting]);
    expect([...host.docs.keys()]).toEqual(["doc-b"]);
    expect(danglingBlobs()).toEqual([]);
  });

  it("sends the blobs again after the store pruned them", async () => {
    const doc = await realDoc("doc-again");
    await writeRecoverySnapshot(doc);
    await deleteRecovery("doc-again");
    expect(host.blobs.size).toBe(0);
    await writeRecoverySnapshot({ ...doc });
    await recoveryIdle();
    expect(host.docs.has("doc-again")).toBe(true);
    expect(danglingBlobs()).toEqual([]);
  });

  it("keeps going after a failed write and ignores failed deletes", async () => {
    const doc = await realDoc("doc-fail");
    host.fail["recovery_put_doc"] = "Couldn't write the snapshot";
    await expect(writeRecoverySnapshot(doc)).rejects.toBe("Couldn't write the snapshot");
    delete host.fail["recovery_put_doc"];
    host.fail["recovery_delete"] = "busy";
    await expect(deleteRecovery("doc-fail")).resolves.toBeUndefined();
    await writeRecoverySnapshot(doc);
    expect(host.docs.has("doc-fail")).toBe(true);
  });
});
