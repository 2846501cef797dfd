// Opening files into documents: one tab per file, however its path is
// written, and an open asked for twice while it runs is one open.

import { useCallback, useRef } from "react";
import type { MutableRefObject } from "react";

import { holdKeys } from "../../actions/actionTable";
import { errorText } from "../host";
import type { Doc } from "../../model/model";
import { openPdfPath, takeLaunchOpen } from "../launchOpen";
import { baseName, isImagePath, isPdfPath, samePath } from "../paths";
import { fileHolders, identitiesOf } from "./fileHolders";
import type { Toast } from "./notice";

// The renderer loads with the first document, not with the home screen.
const loader = () => import("../loader");

function skippedText(n: number): string {
  return n === 1
    ? "1 file skipped (only PDFs and images open)."
    : `${n} files skipped (only PDFs and images open).`;
}

export interface OpenFilesDeps {
  docsRef: MutableRefObject<Doc[]>;
  setDocs(next: (list: Doc[]) => Doc[]): void;
  setActive(id: string): void;
  begin(): () => void;
  notify(text: string, kind?: Toast["kind"]): void;
  rememberRecent(path: string): Promise<void>;
}

export interface OpenFiles {
  /** How many documents opened, or 1 when none is new but an open one became active, else 0. */
  openPaths(paths: string[]): Promise<number>;
  /** A document that left its tab: its file's identity no longer counts. */
  forgetOpened(docId: string): void;
}

export function useOpenFiles({ docsRef, setDocs, setActive, begin, notify, rememberRecent }: OpenFilesDeps): OpenFiles {
  // Files being opened, by identity (or path text when the host gives none),
  // and the identity each document opened from a file had: an open asked for
  // again before the first one ends (a recent file clicked while the start
  // reopens it) joins that one instead of opening a second tab.
  const opening = useRef(new Map<string, Promise<Doc>>()).current;
  const identityOfDoc = useRef(new Map<string, string>()).current;

  const openPaths = useCallback(
    async (paths: string[]): Promise<number> => {
      const pdfs = paths.filter(isPdfPath);
      const images = paths.filter(isImagePath);
      const skipped = paths.length - pdfs.length - images.length;
      const messages: string[] = [];
      const opened: Doc[] = [];
      const before = docsRef.current;
      let matched: Doc | null = null;
      const ours: [string, Promise<Doc>][] = [];
      const end = begin();
      // Keys pressed meanwhile wait for the editor that will show the file.
      const releaseKeys = holdKeys();
      try {
        // One tab per file: "./a.pdf", a linked folder's path and a second
        // name of the file all reach the tab already holding it.
        const holder = await fileHolders(before);
        const pdfIds = await identitiesOf(pdfs);
        const openedIds = new Map<string, Doc>();
        for (const [i, path] of pdfs.entries()) {
          const id = pdfIds[i] ?? null;
          const key = id ?? `path:${path}`;
          // Documents placed since this call began count too. Only those: the
          // identity a document had when it opened is stale once its file was
          // replaced, and the number may since name another file.
          const placed = docsRef.current.find(
            (d) =>
              !before.includes(d) &&
              ((d.path !== undefined && samePath(d.path, path)) || (id !== null && identityOfDoc.get(d.id) === id)),
          );
          const open = holder(path, id) ?? (id === null ? undefined : openedIds.get(id)) ?? placed;
          if (open) {
            matched = open;
            takeLaunchOpen(path)?.catch(() => {});
            continue;
          }
          const earlier = opening.get(key);
          if (earlier) {
            takeLaunchOpen(path)?.catch(() => {});
            const doc = await earlier.catch(() => null);
            // Its own call shows its error; here it is simply not open.
            if (doc) matched = doc;
            continue;
          }
          let started: Promise<Doc> | undefined;
          try {
            // The host reads the file while the loader's chunk loads.
            started = takeLaunchOpen(path) ?? openPdfPath(path);
            opening.set(key, started);
            ours.push([key, started]);
            const doc = await started;
            opened.push(doc);
            if (id !== null) {
              openedIds.set(id, doc);
              identityOfDoc.set(doc.id, id);
            }
            void rememberRecent(path);
          } catch (err) {
            messages.push(
              err instanceof Error && err.name === "PasswordRequiredError"
                ? err.message
                : `Couldn't open ${baseName(path)}: ${errorText(err)}`,
            );
          }
        }
        if (images.length > 0) {
          try {
            const { imagesDoc } = await loader();
            opened.push(await imagesDoc(images));
          } catch (err) {
            messages.push(`Couldn't open images: ${errorText(err)}`);
          }
        }
      } finally {
        end();
        releaseKeys(opened.length > 0 || matched !== null);
      }
      if (skipped > 0) messages.push(skippedText(skipped));
      if (opened.length > 0) setDocs((list) => [...list, ...opened]);
      // Placed: from here on they are found among the documents.
      for (const [key, started] of ours) if (opening.get(key) === started) opening.delete(key);
      const toActivate = opened.at(-1) ?? matched;
      if (toActivate) setActive(toActivate.id);
      if (messages.length > 0) notify(messages.join("\n"), "error");
      if (opened.length > 0) return opened.length;
      return matched ? 1 : 0;
    },
    [begin, notify, rememberRecent, setActive, setDocs, opening, identityOfDoc, docsRef],
  );

  const forgetOpened = useCallback((docId: string) => void identityOfDoc.delete(docId), [identityOfDoc]);
  return { openPaths, forgetOpened };
}
