// Undo and redo of a document. Every change is an `EditCommand`: two pure
// functions that turn one `Doc` into the next and back. Checks that can refuse
// an edit run when the command is built, never inside apply or revert.
import type { Doc, EditCommand, History } from "./model";

export type { EditCommand, History } from "./model";

export const mergeWindowMs = 900;
export const historyLimit = 200;

export function emptyHistory(): History {
  return { undo: [], redo: [] };
}

export function undoTop(doc: Doc): EditCommand | null {
  return doc.history.undo.at(-1) ?? null;
}

export function canUndo(doc: Doc): boolean {
  return doc.history.undo.length > 0;
}

export function canRedo(doc: Doc): boolean {
  return doc.history.redo.length > 0;
}

// Dirty unless saved and the undo top is the very entry that was on top at
// the save (identity, so undoing back to the saved point makes it clean).
export function withDirty(doc: Doc): Doc {
  const dirty = doc.neverSaved || undoTop(doc) !== doc.savedTop;
  return dirty === doc.dirty ? doc : { ...doc, dirty };
}

export function applyCommand(doc: Doc, command: EditCommand): Doc {
  const next = command.apply(doc);
  const { undo } = doc.history;
  const top = undo.at(-1);
  const now = Date.now();
  let entries: EditCommand[];
  if (
    command.mergeKey &&
    top &&
    top.mergeKey === command.mergeKey &&
    now - (top.time ?? 0) < mergeWindowMs
  ) {
    // One step for the whole run: undo goes back to before its first edit and
    // redo replays every edit of the run, not only the last.
    const earlier = top.apply;
    const later = command.apply;
    const merged: EditCommand = {
      ...command,
      time: now,
      apply: (d) => later(earlier(d)),
      revert: top.revert,
    };
    entries = [...undo.slice(0, -1), merged];
  } else {
    entries = [...undo, { ...command, time: now }];
    if (entries.length > historyLimit) entries = entries.slice(entries.length - historyLimit);
  }
  return withDirty({ ...next, history: { undo: entries, redo: [] } });
}

export function undoCommand(doc: Doc): Doc {
  const { undo, redo } = doc.history;
  const top = undo.at(-1);
  if (!top) return doc;
  const reverted = top.revert(doc);
  return withDirty({ ...reverted, history: { undo: undo.slice(0, -1), redo: [...redo, top] } });
}

export function redoCommand(doc: Doc): Doc {
  const { undo, redo } = doc.history;
  const last = redo.at(-1);
  if (!last) return doc;
  const applied = last.apply(doc);
  return withDirty({ ...applied, history: { undo: [...undo, last], redo: redo.slice(0, -1) } });
}
