// What a document's file held when the document last matched it: the file's
// state then (which file, its size and modification time) and a SHA-256
// digest of the bytes read or written. The file on disk is the truth: before
// anything is written over a file a tab holds, its state now is compared
// with that record; the same state is the same file, and otherwise the
// digest tells whether the bytes changed. A restored document carries the
// digest its snapshot was based on, and no state.

import { onDocClosed } from "../docLifecycle";
import { fileState, type FileState } from "../host";
import type { Doc } from "../../model/model";
import { samePath } from "../paths";

export async function contentHash(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  let hex = "";
  for (const b of digest) hex += b.toString(16).padStart(2, "0");
  return hex;
}

interface Written {
  path: string;
  hash: string;
  state?: FileState;
}

const written = new Map<string, Written>();

// Byte arrays of a document are never changed in place: each array's digest
// is made once, when first needed.
const hashes = new WeakMap<Uint8Array, Promise<string>>();

/** `contentHash` of the bytes, made once for each array object. */
export function bytesHash(bytes: Uint8Array): Promise<string> {
  let pending = hashes.get(bytes);
  if (!pending) {
    pending = contentHash(bytes);
    hashes.set(bytes, pending);
  }
  return pending;
}

/** The digest of what the document's last save wrote, and where. */
export function writtenContent(docId: string): { path: string; hash: string } | undefined {
  return written.get(docId);
}

/** `state`: the file as it stood once the bytes were written. */
export function setWrittenContent(docId: string, path: string, hash: string, state?: FileState | null): void {
  written.set(docId, state ? { path, hash, state } : { path, hash });
}

function sameState(a: FileState, b: FileState): boolean {
  return a.identity === b.identity && a.size === b.size && a.modified === b.modified;
}

interface Known {
  state?: FileState;
  hash: () => Promise<string>;
  /** Where a later state is kept once the digest showed the bytes the same. */
  keep: (state: FileState) => void;
}

// What the document last knew of the file at `path`: the last save's record,
// else the restored snapshot's digest, else the file's own bytes as opened.
function knownContent(doc: Doc, path: string): Known | undefined {
  const last = written.get(doc.id);
  if (last && samePath(last.path, path)) {
    return { ...(last.state ? { state: last.state } : {}), hash: async () => last.hash, keep: (s) => (last.state = s) };
  }
  if (doc.diskCheck !== undefined && doc.path !== undefined && samePath(doc.path, path)) {
    const check = doc.diskCheck;
    return { hash: async () => check, keep: () => {} };
  }
  const found = Object.values(doc.sources).find((s) => s.path !== undefined && samePath(s.path, path));
  if (!found) return undefined;
  const own = found.readFrom ?? found;
  const bytes = own.bytes;
  return {
    ...(own.diskState ? { state: own.diskState } : {}),
    hash: () => bytesHash(bytes),
    keep: (s) => (own.diskState = s),
  };
}

/**
 * Whether the file at `path` still holds what `doc` last read or wrote
 * there: "same", "changed", "gone" (nothing there now), or "unknown" (the
 * document never matched that file). A file that can't be examined counts
 * as unknown: the write itself then reports why.
 */
export async function diskChange(doc: Doc, path: string): Promise<"same" | "changed" | "gone" | "unknown"> {
  const known = knownContent(doc, path);
  if (!known) return "unknown";
  try {
    const now = await fileState(path);
    if (now === null) return "gone";
    if (known.state && sameState(known.state, now)) return "same";
    const digested = await fileState(path, true);
    if (digested === null) return "gone";
    if (digested.digest !== (await known.hash())) return "changed";
    // Touched or copied back, the bytes the same: the next look is quick.
    delete digested.digest;
    known.keep(digested);
    return "same";
  } catch {
    return "unknown";
  }
}

onDocClosed((id) => void written.delete(id));
