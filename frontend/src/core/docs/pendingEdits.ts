// Edits a view still holds outside the document (a text box being typed).
// A removed text field gets no blur, so its typing would be lost without a
// question; every road that switches, closes or saves a document first
// commits what its views still hold.

import { useCallback, useRef } from "react";
import type { MutableRefObject } from "react";

import type { Doc } from "../../model/model";

export interface PendingEdits {
  /** A view registers how to commit its held edit; returns the function that removes it. */
  holdPendingEdits(id: string, commit: () => void): () => void;
  /** Commits every held edit and gives the open documents as they are then. */
  commitPendingEdits(): Doc[];
  /** Commits what one document's views hold. */
  commitPending(id: string | null): void;
}

export function usePendingEdits(docsRef: MutableRefObject<Doc[]>): PendingEdits {
  const pendingEdits = useRef(new Map<string, () => void>()).current;
  const commitPending = useCallback(
    (id: string | null) => {
      if (id) pendingEdits.get(id)?.();
    },
    [pendingEdits],
  );
  const holdPendingEdits = useCallback(
    (id: string, commit: () => void) => {
      pendingEdits.set(id, commit);
      return () => {
        if (pendingEdits.get(id) === commit) pendingEdits.delete(id);
      };
    },
    [pendingEdits],
  );
  const commitPendingEdits = useCallback(() => {
    for (const commit of [...pendingEdits.values()]) commit();
    return docsRef.current;
  }, [pendingEdits, docsRef]);
  return { holdPendingEdits, commitPendingEdits, commitPending };
}
