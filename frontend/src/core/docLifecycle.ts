// Per-document state kept outside the documents store (view memos, the
// passwords earlier saves applied, recovery snapshots) registers its own
// clean-up here, so closing a document releases all of it without the store
// naming each module. A module registers once, when it is first loaded.

import type { Doc } from "../model/model";

const cleanups = new Set<(docId: string) => void>();

/** Runs `cleanup` with the id of every document that closes; the returned function stops it. */
export function onDocClosed(cleanup: (docId: string) => void): () => void {
  cleanups.add(cleanup);
  return () => cleanups.delete(cleanup);
}

/** Called by the documents store when a document leaves its tab for good. */
export function docClosed(docId: string): void {
  for (const cleanup of [...cleanups]) {
    try {
      cleanup(docId);
    } catch {
      // One module's failed clean-up must not keep the others from theirs.
    }
  }
}

/** Releases the renderer documents of every source, ignoring failures. */
export function destroySession(doc: Doc): void {
  for (const source of Object.values(doc.sources)) {
    try {
      void source.pdf.destroy().catch(() => {});
    } catch {
      // Already released.
    }
  }
}
