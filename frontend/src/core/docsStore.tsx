// The one owner of the open documents: opening, edits through the history,
// saving, closing, the notice line, the recent list and the autosave loop.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";

import { holdKeys } from "../actions/actionTable";
import type { AutosaveMark } from "./autosave";
import { createAutosaver, startAutosaveLoop } from "./autosave";
import type { EditCommand } from "../model/history";
import { applyCommand, redoCommand, undoCommand, undoTop, withDirty } from "../model/history";
import type { RecentFile } from "./host";
import { addRecentFile, errorText, fileIdentities, getRecentFiles, removeRecentFile } from "./host";
import { diskChange, writtenContent } from "./diskContent";
import { startExportWorker } from "./exportClient";
import type { Doc } from "../model/model";
import { redactionMarkCount, unappliedRedactionsText } from "../model/redaction";
import { openPdfPath, takeLaunchOpen } from "./launchOpen";
import { baseName, isImagePath, isPdfPath, samePath } from "./paths";
import { deleteRecovery, retireRecovery } from "./recoveryClient";
import type { SaveOptions, WriteAnswer, WriteGuard } from "./savePipeline";
import { destroySession, docClosed } from "./docLifecycle";

// The renderer and the save pipeline load with the first document, not with
// the home screen (the home screen needs neither).
const loader = () => import("./loader");
const savePipeline = () => import("./savePipeline");

export interface Toast {
  kind: "info" | "error";
  text: string;
}

/** How long an info notice stays. */
export const infoToastMs = 3500;

export interface DocsStore {
  docs: Doc[];
  activeId: string | null;
  active: Doc | null;
  setActive(id: string): void;
  requestClose(id: string): void;
  close(id: string): void;
  closeAsk: Doc | null;
  cancelClose(): void;
  openPaths(paths: string[]): Promise<number>;
  /** Placed at once, or (when other tabs' files must be compared by identity) once the promise settles. */
  addSession(doc: Doc): Promise<void> | undefined;
  exec(id: string, command: EditCommand): void;
  undo(id: string): void;
  redo(id: string): void;
  save(id: string, saveAs: boolean, options?: SaveOptions): Promise<boolean>;
  /**
   * Before a write that is no save of a document (extracted pages, a tool's
   * output) over `path`: when a tab holds that file and another program
   * changed it since, asks first. The path to write (`path`, or another
   * chosen in the save dialog), or null when the user cancelled.
   */
  confirmWrite(path: string): Promise<string | null>;
  /** The question a write is waiting on, for the shell to show. */
  question: Question | null;
  busy: boolean;
  setBusy(busy: boolean): void;
  toast: Toast | null;
  notify(text: string, kind?: Toast["kind"]): void;
  /** Takes the notice away; with a kind, only a notice of that kind. */
  clearToast(kind?: Toast["kind"]): void;
  recent: RecentFile[];
  refreshRecent(): Promise<void>;
  forgetRecent(path: string): Promise<void>;
  rememberRecent(path: string): Promise<void>;
  discardRecovery(): Promise<void>;
  /**
   * A view holding an edit that isn't in the document yet (a text box being
   * typed) registers how to commit it; returns the function that removes it.
   */
  holdPendingEdits(id: string, commit: () => void): () => void;
  /** Commits every held edit and gives the open documents as they are then. */
  commitPendingEdits(): Doc[];
}

/** The store without the notice and the busy flag: what changes with the documents. */
export type DocumentsStore = Omit<DocsStore, "toast" | "busy">;
export type NoticeState = Pick<DocsStore, "toast" | "notify" | "clearToast">;
export type BusyState = Pick<DocsStore, "busy" | "setBusy">;

const DocsContext = createContext<DocsStore | null>(null);
const DocumentsContext = createContext<DocumentsStore | null>(null);
const NoticeContext = createContext<NoticeState | null>(null);
const BusyContext = createContext<BusyState | null>(null);

function inProvider<T>(value: T | null, hook: string): T {
  if (!value) throw new Error(`${hook} outside DocsProvider`);
  return value;
}

export function useDocs(): DocsStore {
  return inProvider(useContext(DocsContext), "useDocs");
}

/** Documents, the recent list and every operation; no re-render when only the notice or busy changes. */
export function useDocuments(): DocumentsStore {
  return inProvider(useContext(DocumentsContext), "useDocuments");
}

/** The notice line alone. */
export function useNotice(): NoticeState {
  return inProvider(useContext(NoticeContext), "useNotice");
}

/** The busy flag alone. */
export function useBusy(): BusyState {
  return inProvider(useContext(BusyContext), "useBusy");
}

function skippedText(n: number): string {
  return n === 1
    ? "1 file skipped (only PDFs and images open)."
    : `${n} files skipped (only PDFs and images open).`;
}

function savedText(name: string, redactions: number): string {
  if (redactions === 0) return `Saved ${name}`;
  return `Saved ${name}. ${unappliedRedactionsText(redactions)}`;
}

/** The save dialog's title when restored work's file changed on disk since the autosave. */
export function changedOnDiskTitle(path: string): string {
  return `${baseName(path)} changed on disk since this work was autosaved. Save it where?`;
}

/** A question asked before a write, with its buttons; `answer` gets a choice's id, or null for Cancel. */
export interface Question {
  title: string;
  text: string;
  /** Between Cancel and the last one, which is the dialog's main action. */
  choices: { id: string; label: string; danger?: boolean }[];
  answer(id: string | null): void;
}

type QuestionText = Omit<Question, "answer">;

function quotedList(names: readonly string[]): string {
  const quoted = names.map((n) => `“${n}”`);
  return quoted.length <= 1 ? (quoted[0] ?? "") : `${quoted.slice(0, -1).join(", ")} and ${quoted.at(-1)}`;
}

/** Asked before a save writes over a signed file. */
export function signedQuestion(path: string, names: readonly string[]): QuestionText {
  const name = baseName(path);
  const several = names.length > 1;
  const which = names.length === 0 ? "" : ` ${several ? "signatures" : "signature"} ${quotedList(names)}`;
  return {
    title: several ? "Saving invalidates the signatures" : "Saving invalidates the signature",
    text: several
      ? `${name} is signed (${names.length}${which}). Saving the changes into it invalidates the signatures: readers will show that the document changed after it was signed. Save a copy to keep the signed file as it is; this tab then shows the copy.`
      : `${name} is signed${which ? ` (${which.trim()})` : ""}. Saving the changes into it invalidates the signature: readers will show that the document changed after it was signed. Save a copy to keep the signed file as it is; this tab then shows the copy.`,
    choices: [
      { id: "anyway", label: "Save anyway", danger: true },
      { id: "copy", label: "Save a copy…" },
    ],
  };
}

/**
 * Asked before a write over a file another program changed since a tab
 * read or saved it. `since` says when: "opened", "saved" or "autosaved";
 * `other`: the file is another tab's, not the one being saved.
 */
export function changedQuestion(path: string, since: "opened" | "saved" | "autosaved", other = false): QuestionText {
  const name = baseName(path);
  const when = since === "autosaved" ? "this work was autosaved" : since === "saved" ? "it was last saved here" : "it was opened here";
  return {
    title: "File changed on disk",
    text: other
      ? `${name} is open in a tab, and another program changed it since that tab read it. Overwriting it replaces those changes.`
      : `Another program changed ${name} since ${when}. Overwriting it replaces those changes with this document.`,
    choices: [
      { id: "overwrite", label: "Overwrite", danger: true },
      { id: "elsewhere", label: "Save as…" },
    ],
  };
}

/** The save dialog's title after "Save as…" in the question above. */
export function changedElsewhereTitle(path: string): string {
  return `${baseName(path)} changed on disk. Save this version where?`;
}

// A save with options (a new password, flattening) changes the file even
// when the document has no edit.
function hasSaveOptions(options: SaveOptions): boolean {
  return !!options.password || !!options.flattenForms || !!options.flattenAnnots;
}

/** Why "Save as" refused a file another tab holds. */
export function heldElsewhereText(target: string): string {
  return `${baseName(target)} is open in another tab. Save there, or close that tab first and save again.`;
}

/**
 * The signatures a write over `target` would invalidate: those of the
 * signed file the document was opened from, unless this document already
 * wrote there.
 */
function signaturesAt(doc: Doc, target: string): string[] | undefined {
  const last = writtenContent(doc.id);
  if (last && samePath(last.path, target)) return undefined;
  return Object.values(doc.sources).find((s) => s.signatures && s.path !== undefined && samePath(s.path, target))?.signatures;
}

async function identitiesOf(paths: readonly string[]): Promise<(string | null)[]> {
  if (paths.length === 0) return [];
  try {
    return await fileIdentities(paths);
  } catch {
    // Without the host's answer paths still compare as text.
    return paths.map(() => null);
  }
}

/**
 * Which of `docs` holds the file at a path: the same text, or the same file
 * (device and inode) reached by another road. The open files' identities
 * are asked once, as they are now on disk.
 */
async function fileHolders(docs: readonly Doc[]): Promise<(path: string, id: string | null) => Doc | undefined> {
  const withPath = docs.filter((d) => d.path !== undefined);
  const ids = await identitiesOf(withPath.map((d) => d.path!));
  return (path, id) =>
    withPath.find((d, i) => samePath(d.path!, path) || (id !== null && ids[i] === id));
}

export function DocsProvider({ children }: { children: ReactNode }) {
  // Async operations read and write the refs, so they always see the current
  // documents; the state copies only make React render.
  const docsRef = useRef<Doc[]>([]);
  const activeRef = useRef<string | null>(null);
  const marks = useRef(new Map<string, AutosaveMark>()).current;
  const [docs, setDocsState] = useState<Doc[]>([]);
  const [activeId, setActiveState] = useState<string | null>(null);
  const [closeAsk, setCloseAsk] = useState<Doc | null>(null);
  // `busy` is true while any running operation is unfinished: opening and
  // saving each hold one slot, so an open that ends while a save waits for
  // its dialog can't clear the flag and let a second save start. `setBusy`
  // holds one more slot for work outside the store.
  const running = useRef(0);
  const external = useRef(false);
  const [busy, setBusyState] = useState(false);
  const showBusy = useCallback(() => setBusyState(running.current > 0 || external.current), []);
  const begin = useCallback(() => {
    running.current += 1;
    showBusy();
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      running.current -= 1;
      showBusy();
    };
  }, [showBusy]);
  const setBusy = useCallback(
    (on: boolean) => {
      external.current = on;
      showBusy();
    },
    [showBusy],
  );
  const [toast, setToast] = useState<Toast | null>(null);
  const [recent, setRecent] = useState<RecentFile[]>([]);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pendingEdits = useRef(new Map<string, () => void>()).current;
  const [question, setQuestion] = useState<Question | null>(null);
  // One question at a time: a second write that must ask waits for the first answer.
  const asking = useRef<Promise<unknown>>(Promise.resolve());
  const ask = useCallback((text: QuestionText) => {
    const answered = asking.current.then(
      () =>
        new Promise<string | null>((resolve) =>
          setQuestion({
            ...text,
            answer: (id) => {
              setQuestion(null);
              resolve(id);
            },
          }),
        ),
    );
    asking.current = answered;
    return answered;
  }, []);

  const setDocs = useCallback((next: (list: Doc[]) => Doc[]) => {
    docsRef.current = next(docsRef.current);
    setDocsState(docsRef.current);
  }, []);
  // A removed text field gets no blur, so its typing would be lost without a
  // question; every road that switches, closes or saves a document first
  // commits what its views still hold.
  const commitPending = useCallback((id: string | null) => {
    if (id) pendingEdits.get(id)?.();
  }, [pendingEdits]);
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
  }, [pendingEdits]);
  const setActive = useCallback(
    (id: string | null) => {
      if (activeRef.current !== id) commitPending(activeRef.current);
      activeRef.current = id;
      setActiveState(id);
    },
    [commitPending],
  );
  const updateDoc = useCallback(
    (id: string, change: (doc: Doc) => Doc) => setDocs((list) => list.map((d) => (d.id === id ? change(d) : d))),
    [setDocs],
  );

  const clearToast = useCallback((kind?: Toast["kind"]) => {
    setToast((t) => {
      if (!t || (kind !== undefined && t.kind !== kind)) return t;
      if (toastTimer.current) clearTimeout(toastTimer.current);
      toastTimer.current = null;
      return null;
    });
  }, []);
  const notify = useCallback((text: string, kind: Toast["kind"] = "info") => {
    if (toastTimer.current) clearTimeout(toastTimer.current);
    toastTimer.current = null;
    setToast({ kind, text });
    if (kind === "info") {
      toastTimer.current = setTimeout(() => {
        toastTimer.current = null;
        setToast(null);
      }, infoToastMs);
    }
  }, []);

  const refreshRecent = useCallback(async () => {
    try {
      setRecent(await getRecentFiles());
    } catch {
      // The list stays as it was.
    }
  }, []);
  const forgetRecent = useCallback(async (path: string) => {
    try {
      setRecent(await removeRecentFile(path));
    } catch {
      // The list stays as it was.
    }
  }, []);
  const rememberRecent = useCallback(async (path: string) => {
    try {
      setRecent(await addRecentFile(path));
    } catch {
      // The list stays as it was.
    }
  }, []);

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
    [begin, notify, rememberRecent, setActive, setDocs, opening, identityOfDoc],
  );

  // What a document that leaves its tab leaves behind.
  const release = useCallback(
    (doc: Doc) => {
      setCloseAsk((ask) => (ask?.id === doc.id ? null : ask));
      marks.delete(doc.id);
      identityOfDoc.delete(doc.id);
      // View memos, applied passwords and the recovery snapshot clean up after themselves.
      docClosed(doc.id);
      destroySession(doc);
    },
    [marks, identityOfDoc],
  );

  // Two tabs never hold one path: a second tab's save would later overwrite
  // the first one's without a word. A restored document whose file is open
  // unchanged (the start reopened it from disk) takes that tab over; when
  // that tab has changes of its own, both pieces of work stay, and the
  // restored one is saved under a name of its own.
  const addSession = useCallback(
    (doc: Doc): Promise<void> | undefined => {
      const place = (holderOf: (docs: readonly Doc[]) => Doc | undefined) => {
        // Typing still open in that tab is a change of its own: commit it before asking.
        commitPending(holderOf(docsRef.current)?.id ?? null);
        const open = holderOf(docsRef.current);
        if (open && !open.dirty) {
          setDocs((docs) => docs.map((d) => (d.id === open.id ? doc : d)));
          release(open);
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
        const [id = null] = await identitiesOf([path]);
        const holders = new Map<string, Doc | undefined>();
        const ids = await identitiesOf(docsRef.current.map((d) => d.path ?? ""));
        docsRef.current.forEach((d, i) => holders.set(d.id, d.path !== undefined && id !== null && ids[i] === id ? d : undefined));
        place((docs) => byText(docs) ?? docs.find((d) => holders.get(d.id) !== undefined));
      })();
    },
    [commitPending, release, setActive, setDocs],
  );

  const close = useCallback(
    (id: string) => {
      commitPending(id);
      const list = docsRef.current;
      const index = list.findIndex((d) => d.id === id);
      if (index < 0) return;
      const rest = list.filter((d) => d.id !== id);
      setDocs(() => rest);
      if (activeRef.current === id) setActive(rest[Math.min(index, rest.length - 1)]?.id ?? null);
      release(list[index]!);
    },
    [commitPending, release, setActive, setDocs],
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
    [close, commitPending, setActive],
  );

  const cancelClose = useCallback(() => setCloseAsk(null), []);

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

  const save = useCallback(
    async (id: string, saveAs: boolean, options: SaveOptions = {}): Promise<boolean> => {
      commitPending(id);
      const doc = docsRef.current.find((d) => d.id === id);
      if (!doc) return false;
      const end = begin();
      try {
        const { canSaveInPlace, saveAsReason, saveDoc } = await savePipeline();
        // Another tab holding the chosen file would later overwrite this save
        // with its own, or be overwritten by it, without a word.
        const refuseHeld = async (target: string) => {
          const other = (await fileHolders(docsRef.current.filter((d) => d.id !== id)))(target, (await identitiesOf([target]))[0] ?? null);
          if (other) throw new Error(heldElsewhereText(target));
        };
        // Nothing changed since the file was read or saved, and the file
        // still holds that: it stays as it is, byte for byte (a signed file
        // stays signed).
        if (!saveAs && canSaveInPlace(doc) && !doc.dirty && !doc.neverSaved && doc.diskCheck === undefined && !hasSaveOptions(options)) {
          if ((await diskChange(doc, doc.path!)) === "same") {
            const redactions = redactionMarkCount(doc);
            notify(savedText(baseName(doc.path!), redactions), redactions === 0 ? "info" : "error");
            return true;
          }
        }
        const guard: WriteGuard = async (target, chosen): Promise<WriteAnswer> => {
          if (chosen) await refuseHeld(target);
          // The file on disk is the truth: another program's change to it is
          // never written over without a question.
          if ((await diskChange(doc, target)) === "changed") {
            const last = writtenContent(doc.id);
            const since = doc.diskCheck !== undefined ? "autosaved" : last && samePath(last.path, target) ? "saved" : "opened";
            const answer = await ask(changedQuestion(target, since));
            if (answer === null) return "cancel";
            if (answer === "elsewhere") {
              return { elsewhere: since === "autosaved" ? changedOnDiskTitle(target) : changedElsewhereTitle(target) };
            }
          }
          const signatures = signaturesAt(doc, target);
          if (signatures) {
            const answer = await ask(signedQuestion(target, signatures));
            if (answer === null) return "cancel";
            if (answer === "copy") return { elsewhere: `Save a copy of ${baseName(target)}` };
          }
          return "write";
        };
        // A plain Save the file rules send to the dialog says why it asks
        // (and stays a plain Save: the file's protection is kept).
        const reason = saveAs ? undefined : (saveAsReason(doc) ?? undefined);
        const written = await saveDoc(doc, saveAs, options, guard, reason);
        if (written === null) return false;
        // Edits made while saving stay, and leave the document dirty.
        const savedTop = undoTop(doc);
        const name = baseName(written);
        updateDoc(id, (d) => {
          const next = withDirty({ ...d, path: written, writtenPath: written, title: name, savedTop, neverSaved: false });
          delete next.diskCheck;
          return next;
        });
        void rememberRecent(written);
        marks.delete(id);
        void deleteRecovery(id);
        const redactions = redactionMarkCount(doc);
        notify(savedText(name, redactions), redactions === 0 ? "info" : "error");
        return true;
      } catch (err) {
        notify(`Couldn't save: ${errorText(err)}`, "error");
        return false;
      } finally {
        end();
      }
    },
    [ask, begin, commitPending, marks, notify, rememberRecent, updateDoc],
  );

  const confirmWrite = useCallback(
    async (path: string): Promise<string | null> => {
      let target = path;
      for (;;) {
        const holder = (await fileHolders(docsRef.current))(target, (await identitiesOf([target]))[0] ?? null);
        if (!holder || (await diskChange(holder, holder.path!)) !== "changed") return target;
        const answer = await ask(changedQuestion(holder.path!, "opened", true));
        if (answer === null) return null;
        if (answer === "overwrite") return target;
        const { askSavePath } = await savePipeline();
        const chosen = await askSavePath(target, changedElsewhereTitle(target));
        if (chosen === null) return null;
        target = chosen;
      }
    },
    [ask],
  );

  const discardRecovery = useCallback(async () => {
    await Promise.all(docsRef.current.map((d) => retireRecovery(d.id)));
  }, []);

  useEffect(() => {
    const autosaver = createAutosaver({
      docIds: () => docsRef.current.map((d) => d.id),
      doc: (id) => docsRef.current.find((d) => d.id === id),
      marks,
    });
    return startAutosaveLoop(autosaver);
  }, [marks]);

  useEffect(
    () => () => {
      if (toastTimer.current) clearTimeout(toastTimer.current);
    },
    [],
  );

  const active = useMemo(() => docs.find((d) => d.id === activeId) ?? null, [docs, activeId]);

  // Three parts, each its own context: a component that shows only the notice
  // or the busy state doesn't render again on every document change, nor one
  // that shows documents on every notice. `useDocs` gives all of it.
  const documents = useMemo<DocumentsStore>(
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
      recent,
      refreshRecent,
      forgetRecent,
      rememberRecent,
      discardRecovery,
      holdPendingEdits,
      commitPendingEdits,
    }),
    [
      docs, activeId, active, setActive, requestClose, close, closeAsk, cancelClose, openPaths, addSession,
      exec, undo, redo, save, confirmWrite, question, setBusy, notify, clearToast, recent, refreshRecent, forgetRecent,
      rememberRecent, discardRecovery, holdPendingEdits, commitPendingEdits,
    ],
  );
  const notice = useMemo<NoticeState>(() => ({ toast, notify, clearToast }), [toast, notify, clearToast]);
  const busyState = useMemo<BusyState>(() => ({ busy, setBusy }), [busy, setBusy]);
  const store = useMemo<DocsStore>(() => ({ ...documents, toast, busy }), [documents, toast, busy]);

  return (
    <DocumentsContext.Provider value={documents}>
      <NoticeContext.Provider value={notice}>
        <BusyContext.Provider value={busyState}>
          <DocsContext.Provider value={store}>{children}</DocsContext.Provider>
        </BusyContext.Provider>
      </NoticeContext.Provider>
    </DocumentsContext.Provider>
  );
}
