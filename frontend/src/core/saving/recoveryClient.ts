// Crash-recovery snapshots in the host's recovery store: the snapshot JSON,
// the byte arrays it names (stored once per SHA-256 under "blobs"), writing,
// listing, deleting and turning a snapshot back into a document.
//
// Every write and delete goes through one queue. The host prunes unnamed
// blobs whenever a snapshot is deleted, so a delete running between a write's
// blobs and its document could leave the document naming pruned blobs; and a
// write still under way when its document closes would otherwise leave a
// snapshot behind after the close deleted it.

import { invoke } from "../../bridge";
import { emptyHistory } from "../../model/history";
import { onDocClosed } from "../docLifecycle";
import { invokeRaw } from "../host";
import { makeId } from "../../model/ids";
import type { Doc, FormValue, PageRef, Source } from "../../model/model";
import { isProtectedSource, usedSources } from "../../model/model";
import { restorePageData, snapshotPageData, type SnapshotPageData } from "../../model/pageData";
import type { Decorations, DocumentMeta } from "../../model/records";
import { hasAppliedPassword } from "./appliedPasswords";
import { bytesHash, writtenContent } from "./diskContent";

export interface BlobRef {
  blob: string;
}

export interface SnapshotSource {
  id: string;
  name: string;
  path?: string;
  hash: string;
}

/** The stored JSON of one document, members in this order (page data: see model/pageData). */
export interface RecoverySnapshot extends SnapshotPageData {
  version: 1;
  id: string;
  title: string;
  path?: string;
  savedAt: number;
  blobs: string[];
  sources: SnapshotSource[];
  pages: PageRef[];
  formValues: [string, FormValue][];
  decorations?: unknown;
  meta?: DocumentMeta;
  /** SHA-256 of what the file at `path` held when the document last matched it. */
  diskHash?: string;
}

// ---- hashes and blobs ------------------------------------------------------------

// One digest per byte array object serves every snapshot of the run, and
// the checks of the file on disk too.
export const blobHash = bytesHash;

export async function putRecoveryBlob(hash: string, bytes: Uint8Array): Promise<void> {
  await invokeRaw("recovery_put_blob", bytes, { "x-hash": hash });
}

function asBytes(reply: unknown): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  throw new Error("expected raw bytes in the reply");
}

export async function getRecoveryBlob(hash: string): Promise<Uint8Array> {
  return asBytes(await invoke("recovery_get_blob", { hash }));
}

function isBytes(value: unknown): value is Uint8Array {
  return value instanceof Uint8Array;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) && !ArrayBuffer.isView(value);
}

/** A copy with every byte array replaced by its `BlobRef`; hash -> bytes lands in `found`. */
export async function replaceBlobs(value: unknown, found: Map<string, Uint8Array>): Promise<unknown> {
  if (isBytes(value)) {
    const hash = await blobHash(value);
    if (!found.has(hash)) found.set(hash, value);
    return { blob: hash } satisfies BlobRef;
  }
  if (Array.isArray(value)) return Promise.all(value.map((v) => replaceBlobs(v, found)));
  if (isPlainObject(value)) {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = await replaceBlobs(v, found);
    return out;
  }
  return value;
}

function isBlobRef(value: Record<string, unknown>): value is { blob: string } {
  const keys = Object.keys(value);
  return keys.length === 1 && keys[0] === "blob" && typeof value.blob === "string";
}

/** The reverse of `replaceBlobs`: every `BlobRef` becomes the stored bytes. */
export async function restoreBlobs(value: unknown): Promise<unknown> {
  if (Array.isArray(value)) return Promise.all(value.map(restoreBlobs));
  if (isPlainObject(value)) {
    if (isBlobRef(value)) return getRecoveryBlob(value.blob);
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = await restoreBlobs(v);
    return out;
  }
  return value;
}

// ---- which documents may be written ---------------------------------------------

// A snapshot is plain JSON and bytes on disk: content that needed a password
// (opened with one, copied or derived from such a file, or protected by the
// last save) must never land there.
export function canWriteRecovery(doc: Doc): boolean {
  if (hasAppliedPassword(doc.id)) return false;
  return !Object.values(doc.sources).some(isProtectedSource);
}

// ---- the queue -----------------------------------------------------------------

let queue: Promise<unknown> = Promise.resolve();
// Documents whose snapshots were deleted for good (closed or discarded): a
// write for one of them still waiting in the queue must not bring it back.
const retired = new Set<string>();

function enqueue<T>(job: () => Promise<T>): Promise<T> {
  const run = queue.then(job, job);
  queue = run.catch(() => {});
  return run;
}

/** Resolves once every write and delete queued so far has finished. */
export function recoveryIdle(): Promise<void> {
  return queue.then(() => {});
}

/** The sources redacted pages were rebuilt from, with the indexes of those pages, for the current pages. */
export function redactedOrigins(doc: Doc): Map<string, Set<number>> {
  const out = new Map<string, Set<number>>();
  for (const page of doc.pages) {
    if (page.kind !== "src") continue;
    const from = doc.sources[page.srcId]?.rebuiltFrom;
    if (!from) continue;
    const indexes = out.get(from.srcId) ?? new Set<number>();
    indexes.add(from.srcIndex);
    out.set(from.srcId, indexes);
  }
  return out;
}

// What the document's file held when they last matched: the last save's
// bytes, else the file's own bytes as opened, else (restored work not saved
// since) what the restored snapshot knew.
async function diskHashOf(doc: Doc): Promise<string | undefined> {
  if (doc.path === undefined) return undefined;
  const written = writtenContent(doc.id);
  if (written && written.path === doc.path) return written.hash;
  if (doc.diskCheck !== undefined) return doc.diskCheck;
  const own = Object.values(doc.sources).find((s) => s.path === doc.path);
  // Bytes made from the file (its pages turned grayscale) are not what it holds.
  return own ? blobHash((own.readFrom ?? own).bytes) : undefined;
}

/**
 * The snapshot of a document, its blobs landing in `found`. A file some of
 * whose pages have been redacted is kept without those pages: the snapshot
 * must hold nothing the redaction took away.
 */
export async function buildSnapshot(doc: Doc, found: Map<string, Uint8Array>): Promise<RecoverySnapshot> {
  const toBlobs = (value: unknown) => replaceBlobs(value, found);
  const sources: SnapshotSource[] = [];
  const redacted = redactedOrigins(doc);
  // The PDF writer is loaded only for a document that needs it.
  const keep = redacted.size > 0 ? (await import("./recoveryRedacted")).snapshotBytes : null;
  for (const s of usedSources(doc)) {
    const bytes = keep ? await keep(s, redacted.get(s.id)) : s.bytes;
    const hash = await blobHash(bytes);
    if (!found.has(hash)) found.set(hash, bytes);
    // Members in the order id, name, path, hash; no path member when there is none.
    sources.push(s.path !== undefined ? { id: s.id, name: s.name, path: s.path, hash } : { id: s.id, name: s.name, hash });
  }
  const snapshot: RecoverySnapshot = {
    version: 1,
    id: doc.id,
    title: doc.title,
    ...(doc.path !== undefined ? { path: doc.path } : {}),
    savedAt: Date.now(),
    blobs: [],
    sources,
    pages: doc.pages,
    ...((await snapshotPageData(doc, true, toBlobs)) as SnapshotPageData),
    formValues: Object.entries(doc.formValues),
    ...(await snapshotPageData(doc, false, toBlobs)),
  };
  if (doc.decorations) snapshot.decorations = await replaceBlobs(doc.decorations, found);
  if (doc.meta) snapshot.meta = doc.meta;
  const diskHash = await diskHashOf(doc);
  if (diskHash !== undefined) snapshot.diskHash = diskHash;
  snapshot.blobs = [...found.keys()];
  return snapshot;
}

/** The stored copies of the files redacted pages came from, as earlier snapshots kept them whole. */
async function unredactedHashes(doc: Doc): Promise<string[]> {
  const hashes: string[] = [];
  for (const id of redactedOrigins(doc).keys()) {
    const source = doc.sources[id];
    if (source) hashes.push(await blobHash(source.bytes));
  }
  return hashes;
}

/**
 * Writes the document's snapshot (nothing for a protected document). Once a
 * redaction is applied, the whole files it worked on go from the store; when
 * the file can't be kept without its redacted pages, the document's
 * snapshot goes with them rather than keep what was redacted.
 */
export function writeRecoverySnapshot(doc: Doc): Promise<void> {
  return enqueue(async () => {
    if (retired.has(doc.id) || !canWriteRecovery(doc)) return;
    const found = new Map<string, Uint8Array>();
    const drop = await unredactedHashes(doc);
    let snapshot: RecoverySnapshot;
    try {
      snapshot = await buildSnapshot(doc, found);
    } catch (err) {
      if (drop.length === 0) throw err;
      await invoke("recovery_delete", { id: doc.id }).catch(() => {});
      await invoke("recovery_drop_blobs", { hashes: drop });
      throw err;
    }
    // Every blob with every write: the host skips the ones it holds, and one
    // it pruned since an earlier write comes back before the document names it.
    for (const [hash, bytes] of found) await putRecoveryBlob(hash, bytes);
    await invoke("recovery_put_doc", { id: doc.id, json: JSON.stringify(snapshot) });
    const unnamed = drop.filter((h) => !found.has(h));
    if (unnamed.length > 0) await invoke("recovery_drop_blobs", { hashes: unnamed });
  });
}

/**
 * Deletes a snapshot; later writes of the document may store a new one.
 * Given the document, the whole files its redactions worked on go with it
 * at once, instead of after the store's grace period.
 */
export function deleteRecovery(id: string, doc?: Doc): Promise<void> {
  return enqueue(async () => {
    try {
      await invoke("recovery_delete", { id });
    } catch {
      // A snapshot that can't be deleted is offered again at the next start.
    }
    const drop = doc ? await unredactedHashes(doc) : [];
    if (drop.length > 0) await invoke("recovery_drop_blobs", { hashes: drop }).catch(() => {});
  });
}

/** Deletes a snapshot for good: the document is closed or its changes discarded. */
export function retireRecovery(id: string): Promise<void> {
  retired.add(id);
  return deleteRecovery(id);
}

onDocClosed((id) => void retireRecovery(id));

// ---- listing and restoring -------------------------------------------------------

export async function listRecoverySnapshots(): Promise<RecoverySnapshot[]> {
  let entries: unknown;
  try {
    entries = await invoke("recovery_list");
  } catch {
    return [];
  }
  if (!Array.isArray(entries)) return [];
  const snapshots: RecoverySnapshot[] = [];
  for (const entry of entries) {
    const json = (entry as { json?: unknown } | null)?.json;
    if (typeof json !== "string") continue;
    let parsed: unknown;
    try {
      parsed = JSON.parse(json);
    } catch {
      continue;
    }
    if (!isPlainObject(parsed) || parsed.version !== 1 || !Array.isArray(parsed.pages)) continue;
    snapshots.push(parsed as unknown as RecoverySnapshot);
  }
  const time = (s: RecoverySnapshot) => (typeof s.savedAt === "number" ? s.savedAt : 0);
  return snapshots.sort((a, b) => time(b) - time(a));
}

function pairs<T>(value: unknown): [string, T][] {
  return Array.isArray(value) ? (value as [string, T][]) : [];
}

export async function restoreDoc(snapshot: RecoverySnapshot): Promise<Doc> {
  const sources: Source[] = [];
  try {
    for (const entry of snapshot.sources ?? []) {
      const bytes = await getRecoveryBlob(entry.hash);
      const { loadSource } = await import("../loader");
      const loaded = await loadSource(bytes, entry.name, entry.path);
      // Pages and form values name the source by its old id.
      sources.push({ ...loaded, id: entry.id });
    }
    const doc: Doc = {
      // The snapshot's own id: the restored document's autosaves replace that
      // snapshot in place, so until the first of them is stored the old one
      // is still there for a crash right after the restore.
      id: typeof snapshot.id === "string" && snapshot.id !== "" ? snapshot.id : makeId("doc"),
      title: snapshot.title,
      sources: Object.fromEntries(sources.map((s) => [s.id, s])),
      pages: snapshot.pages,
      ...(await restorePageData(snapshot, restoreBlobs)),
      formValues: Object.fromEntries(pairs<FormValue>(snapshot.formValues)),
      history: emptyHistory(),
      dirty: true,
      savedTop: null,
      neverSaved: true,
    };
    if (snapshot.path !== undefined) doc.path = snapshot.path;
    if (snapshot.decorations !== undefined) doc.decorations = (await restoreBlobs(snapshot.decorations)) as Decorations;
    if (snapshot.meta !== undefined) doc.meta = snapshot.meta;
    if (typeof snapshot.diskHash === "string" && doc.path !== undefined) doc.diskCheck = snapshot.diskHash;
    return doc;
  } catch (err) {
    // Nothing will hold the sources loaded so far.
    for (const s of sources) void s.pdf.destroy().catch(() => {});
    throw err;
  }
}
