// The open documents and what is done to them: opening, placing, edits
// through the history, saving and closing. The notice, the busy flag and
// the recent list are the provider's other parts, handed in.

import { createContext, useCallback, useContext, useMemo, useRef, useState } from "react";

import { docClosed, destroySession } from "../docLifecycle";
import type { EditCommand } from "../../model/history";
import { applyCommand, redoCommand, undoCommand } from "../../model/history";
import type { Doc } from "../../model/model";
import { startExportWorker } from "../saving/exportClient";
import { retireRecovery } from "../saving/recoveryClient";
import { useAutosaveLoop } from "./autosaveLoop";
import type { BusySlots } from "./busy";
import type { Closing } from "./closeGuard";
import { useCloseGuard } from "./closeGuard";
import { inProvider } from "./inProvider";
import type { NoticeState } from "./notice";
import type { OpenFiles } from "./openFiles";
import { useOpenFiles } from "./openFiles";
import type { PendingEdits } from "./pendingEdits";
import { usePendingEdits } from "./pendingEdits";
import type { AddSession } from "./placeSession";
import { usePlaceSession } from "./placeSession";
import type { RecentFiles } from "./recentFiles";
import type { Saving } from "./saving";
import { useSaving } from "./saving";
import type { WriteQuestions } from "./writeQuestions";
import { useWriteQuestions } from "./writeQuestions";

/**
 * The open documents and every operation on them. The notice's and the busy
 * flag's setters come along (they never change): a view that reports
 * something doesn't render again for every notice.
 */
export interface DocumentsStore
  extends Omit<Closing, "dropCloseAsk">,
    Pick<OpenFiles, "openPaths">,
    Saving,
    Pick<WriteQuestions, "question">,
    Omit<PendingEdits, "commitPending">,
    Pick<NoticeState, "notify" | "clearToast">,
    Pick<BusySlots, "setBusy"> {
  docs: Doc[];
  activeId: string | null;
  active: Doc | null;
  setActive(id: string): void;
  addSession: AddSession;
  exec(id: string, command: EditCommand): void;
  undo(id: string): void;
  redo(id: string): void;
  discardRecovery(): Promise<void>;
}

export const DocumentsContext = createContext<DocumentsStore | null>(null);

/** The open documents and their operations; no render when only the notice, the busy flag or the recent list changes. */
export function useOpenDocuments(): DocumentsStore {
  return inProvider(useContext(DocumentsContext), "useOpenDocuments");
}

export type DocumentsDeps = Pick<NoticeState, "notify" | "clearToast"> &
  Pick<BusySlots, "begin" | "setBusy"> &
  Pick<RecentFiles, "rememberRecent">;

/** The provider's documents part. */
export function useDocumentList({ notify, clearToast, begin, setBusy, rememberRecent }: DocumentsDeps): DocumentsStore {
  // Async operations read and write the refs, so they always see the current
  // documents; the state copies only make React render.
  const docsRef = useRef<Doc[]>([]);
  const activeRef = useRef<string | null>(null);
  const [docs, setDocsState] = useState<Doc[]>([]);
  const [activeId, setActiveState] = useState<string | null>(null);

  const setDocs = useCallback((next: (list: Doc[]) => Doc[]) => {
    docsRef.current = next(docsRef.current);
    setDocsState(docsRef.current);
  }, []);
  const updateDoc = useCallback(
    (id: string, change: (doc: Doc) => Doc) => setDocs((list) => list.map((d) => (d.id === id ? change(d) : d))),
    [setDocs],
  );
  const { holdPendingEdits, commitPendingEdits, commitPending } = usePendingEdits(docsRef);
  const setActive = useCallback(
    (id: string | null) => {
      if (activeRef.current !== id) commitPending(activeRef.current);
      activeRef.current = id;
      setActiveState(id);
    },
    [commitPending],
  );

  const marks = useAutosaveLoop(docsRef);
  const { openPaths, forgetOpened } = useOpenFiles({ docsRef, setDocs, setActive, begin, notify, rememberRecent });
  // What a document that leaves its tab leaves behind.
  const release = useCallback(
    (doc: Doc) => {
      marks.delete(doc.id);
      forgetOpened(doc.id);
      // View memos, applied passwords and the recovery snapshot clean up after themselves.
      docClosed(doc.id);
      destroySession(doc);
    },
    [marks, forgetOpened],
  );
  const { close, requestClose, closeAsk, cancelClose, dropCloseAsk } = useCloseGuard({
    docsRef,
    activeRef,
    setDocs,
    setActive,
    commitPending,
    release,
  });
  const replaced = useCallback(
    (doc: Doc) => {
      dropCloseAsk(doc.id);
      release(doc);
    },
    [dropCloseAsk, release],
  );
  const addSession = usePlaceSession({ docsRef, setDocs, setActive, commitPending, replaced });

  const exec = useCallback(
    (id: string, command: EditCommand) => {
      updateDoc(id, (d) => applyCommand(d, command));
      // An edit is saved sooner or later: the save's worker starts meanwhile.
      startExportWorker();
    },
    [updateDoc],
  );
  const undo = useCallback((id: string) => updateDoc(id, undoCommand), [updateDoc]);
  const redo = useCallback((id: string) => updateDoc(id, redoCommand), [updateDoc]);

  const { question, ask } = useWriteQuestions();
  const { save, confirmWrite } = useSaving({ docsRef, updateDoc, commitPending, marks, begin, notify, rememberRecent, ask });

  const discardRecovery = useCallback(async () => {
    await Promise.all(docsRef.current.map((d) => retireRecovery(d.id)));
  }, []);

  const active = useMemo(() => docs.find((d) => d.id === activeId) ?? null, [docs, activeId]);

  return useMemo<DocumentsStore>(
    () => ({
      docs,
      activeId,
      active,
      setActive: (id: string) => setActive(id),
      requestClose,
      close,
      closeAsk,
      cancelClose,
      openPaths,
      addSession,
      exec,
      undo,
      redo,
      save,
      confirmWrite,
      question,
      setBusy,
      notify,
      clearToast,
      discardRecovery,
      holdPendingEdits,
      commitPendingEdits,
    }),
    [
      docs, activeId, active, setActive, requestClose, close, closeAsk, cancelClose, openPaths, addSession,
      exec, undo, redo, save, confirmWrite, question, setBusy, notify, clearToast, discardRecovery,
      holdPendingEdits, commitPendingEdits,
    ],
  );
}
