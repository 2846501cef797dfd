// Closing a tab: at once when its document has no unsaved changes, else
// after the "Save changes?" question the shell shows for `closeAsk`.

import { useCallback, useState } from "react";
import type { MutableRefObject } from "react";

import type { Doc } from "../../model/model";

export interface ClosingDeps {
  docsRef: MutableRefObject<Doc[]>;
  activeRef: MutableRefObject<string | null>;
  setDocs(next: (list: Doc[]) => Doc[]): void;
  setActive(id: string | null): void;
  commitPending(id: string | null): void;
  /** What a document that leaves its tab leaves behind. */
  release(doc: Doc): void;
}

export interface Closing {
  close(id: string): void;
  requestClose(id: string): void;
  /** The document waiting for the "Save changes?" answer, or null. */
  closeAsk: Doc | null;
  cancelClose(): void;
  /** A document left its tab by another road: a question about it goes. */
  dropCloseAsk(id: string): void;
}

export function useCloseGuard({ docsRef, activeRef, setDocs, setActive, commitPending, release }: ClosingDeps): Closing {
  const [closeAsk, setCloseAsk] = useState<Doc | null>(null);
  const dropCloseAsk = useCallback((id: string) => setCloseAsk((ask) => (ask?.id === id ? null : ask)), []);

  const close = useCallback(
    (id: string) => {
      commitPending(id);
      const list = docsRef.current;
      const index = list.findIndex((d) => d.id === id);
      if (index < 0) return;
      const rest = list.filter((d) => d.id !== id);
      setDocs(() => rest);
      if (activeRef.current === id) setActive(rest[Math.min(index, rest.length - 1)]?.id ?? null);
      dropCloseAsk(id);
      release(list[index]!);
    },
    [commitPending, dropCloseAsk, release, setActive, setDocs, docsRef, activeRef],
  );

  const requestClose = useCallback(
    (id: string) => {
      commitPending(id);
      const doc = docsRef.current.find((d) => d.id === id);
      if (!doc) return;
      if (!doc.dirty) return close(id);
      setActive(id);
      setCloseAsk(doc);
    },
    [close, commitPending, setActive, docsRef],
  );

  const cancelClose = useCallback(() => setCloseAsk(null), []);
  return { close, requestClose, closeAsk, cancelClose, dropCloseAsk };
}
