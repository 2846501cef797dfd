// Saving a document, and asking before any write over a file a tab holds:
// the file on disk is the truth, so another program's change to it, a
// signed file or another tab's file is never written over without a word.

import { useCallback } from "react";
import type { MutableRefObject } from "react";

import type { AutosaveMark } from "../saving/autosave";
import { diskChange, writtenContent } from "../saving/diskContent";
import { errorText } from "../host";
import { undoTop, withDirty } from "../../model/history";
import type { Doc } from "../../model/model";
import { redactionMarkCount, unappliedRedactionsText } from "../../model/redactMarks";
import { baseName, samePath } from "../paths";
import { deleteRecovery } from "../saving/recoveryClient";
import type { SaveOptions, WriteAnswer, WriteGuard } from "../saving/savePipeline";
import { holderOfPath } from "./fileHolders";
import type { Toast } from "./notice";
import type { QuestionText } from "./writeQuestions";
import { changedElsewhereTitle, changedOnDiskTitle, changedQuestion, heldElsewhereText, signedQuestion } from "./writeQuestions";

// The save pipeline loads with the first save, not with the home screen.
const savePipeline = () => import("../saving/savePipeline");

function savedText(name: string, redactions: number): string {
  if (redactions === 0) return `Saved ${name}`;
  return `Saved ${name}. ${unappliedRedactionsText(redactions)}`;
}

// A save with options (a new password, flattening) changes the file even
// when the document has no edit.
function hasSaveOptions(options: SaveOptions): boolean {
  return !!options.password || !!options.flattenForms || !!options.flattenAnnots;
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

export interface SavingDeps {
  docsRef: MutableRefObject<Doc[]>;
  updateDoc(id: string, change: (doc: Doc) => Doc): void;
  /** Commits the typing a document's views still hold. */
  commitPending(id: string | null): void;
  marks: Map<string, AutosaveMark>;
  begin(): () => void;
  notify(text: string, kind?: Toast["kind"]): void;
  rememberRecent(path: string): Promise<void>;
  ask(text: QuestionText): Promise<string | null>;
}

export interface Saving {
  save(id: string, saveAs: boolean, options?: SaveOptions): Promise<boolean>;
  /**
   * Before a write that is no save of a document (extracted pages, a tool's
   * output) over `path`: when a tab holds that file and another program
   * changed it since, asks first. The path to write (`path`, or another
   * chosen in the save dialog), or null when the user cancelled.
   */
  confirmWrite(path: string): Promise<string | null>;
}

export function useSaving({ docsRef, updateDoc, commitPending, marks, begin, notify, rememberRecent, ask }: SavingDeps): Saving {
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
          const other = await holderOfPath(docsRef.current.filter((d) => d.id !== id), target);
          if (other) throw new Error(heldElsewhereText(target));
        };
        // Redaction marks not yet applied make the notice an error.
        const notifySaved = (name: string) => {
          const redactions = redactionMarkCount(doc);
          notify(savedText(name, redactions), redactions === 0 ? "info" : "error");
        };
        // Nothing changed since the file was read or saved, and the file
        // still holds that: it stays as it is, byte for byte (a signed file
        // stays signed).
        if (!saveAs && canSaveInPlace(doc) && !doc.dirty && !doc.neverSaved && doc.diskCheck === undefined && !hasSaveOptions(options)) {
          if ((await diskChange(doc, doc.path!)) === "same") {
            notifySaved(baseName(doc.path!));
            return true;
          }
        }
        const guard: WriteGuard = async (target, chosen): Promise<WriteAnswer> => {
          if (chosen) await refuseHeld(target);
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
        notifySaved(name);
        return true;
      } catch (err) {
        notify(`Couldn't save: ${errorText(err)}`, "error");
        return false;
      } finally {
        end();
      }
    },
    [ask, begin, commitPending, marks, notify, rememberRecent, updateDoc, docsRef],
  );

  const confirmWrite = useCallback(
    async (path: string): Promise<string | null> => {
      let target = path;
      for (;;) {
        const holder = await holderOfPath(docsRef.current, target);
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
    [ask, docsRef],
  );

  return { save, confirmWrite };
}
