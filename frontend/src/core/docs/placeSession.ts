// Placing a ready document (a new blank one, restored work) in a tab.
// Two tabs never hold one path: a second tab's save would later overwrite
// the first one's without a word. A restored document whose file is open
// unchanged (the start reopened it from disk) takes that tab over; when
// that tab has changes of its own, both pieces of work stay, and the
// restored one is saved under a name of its own.

import { useCallback } from "react";
import type { MutableRefObject } from "react";

import type { Doc } from "../../model/model";
import { samePath } from "../paths";
import { holderOfPath } from "./fileHolders";

export interface PlaceSessionDeps {
  docsRef: MutableRefObject<Doc[]>;
  setDocs(next: (list: Doc[]) => Doc[]): void;
  setActive(id: string): void;
  commitPending(id: string | null): void;
  /** A tab taken over: its document leaves. */
  replaced(doc: Doc): void;
}

/** Placed at once, or (when other tabs' files must be compared by identity) once the promise settles. */
export type AddSession = (doc: Doc) => Promise<void> | undefined;

export function usePlaceSession({ docsRef, setDocs, setActive, commitPending, replaced }: PlaceSessionDeps): AddSession {
  return useCallback(
    (doc: Doc): Promise<void> | undefined => {
      const place = (holderOf: (docs: readonly Doc[]) => Doc | undefined) => {
        // Typing still open in that tab is a change of its own: commit it before asking.
        commitPending(holderOf(docsRef.current)?.id ?? null);
        const open = holderOf(docsRef.current);
        if (open && !open.dirty) {
          setDocs((docs) => docs.map((d) => (d.id === open.id ? doc : d)));
          replaced(open);
          setActive(doc.id);
          return;
        }
        let added = doc;
        if (open) {
          added = { ...doc };
          delete added.path;
        }
        setDocs((docs) => [...docs, added]);
        setActive(added.id);
      };
      const path = doc.path;
      const byText = (docs: readonly Doc[]) =>
        path === undefined ? undefined : docs.find((d) => d.path !== undefined && samePath(d.path, path));
      // Nothing to ask the host when the text already matches or no other tab
      // has a file: the document is placed at once.
      if (path === undefined || byText(docsRef.current) || !docsRef.current.some((d) => d.path !== undefined)) {
        place(byText);
        return undefined;
      }
      return (async () => {
        const held = await holderOfPath(docsRef.current, path);
        place((docs) => byText(docs) ?? (held && docs.find((d) => d.id === held.id)));
      })();
    },
    [commitPending, replaced, setActive, setDocs, docsRef],
  );
}
