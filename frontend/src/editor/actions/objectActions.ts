// The workspace's object actions on the editor's selection: the object
// clipboard, duplicate, nudge and delete. A null command (nothing to do)
// executes nothing; pasted and duplicated objects become the selection.

import type { EditCommand } from "../../model/history";
import type { Doc } from "../../model/model";
import { deleteObjectsCommand, pageTextEdits, revertTextCommand } from "../../model/editCommands";
import {
  copySelection,
  cutSelectionCommand,
  duplicateSelectionCommand,
  nudgeCommand,
  pasteCommand,
  deletableIds,
  selectedObjectsOf,
  type ObjectSelection,
} from "../../model/objectSelection";

export interface ObjectActionHost {
  doc(): Doc;
  selection(): ObjectSelection | null;
  setSelection(selection: ObjectSelection | null): void;
  textEditSel(): { pageKey: string; id: string } | null;
  setTextEditSel(sel: null): void;
  /** The key of the page in view, the paste target when nothing is selected. */
  currentPageKey(): string | undefined;
  exec(command: EditCommand): void;
}

export interface ObjectActions {
  copy(): void;
  cut(): void;
  paste(pageKey?: string): void;
  duplicate(): void;
  nudge(dx: number, dy: number): void;
  /** True when something was deleted: a retyped run put back, or the unlocked selected objects. */
  deleteSelection(): boolean;
}

export function makeObjectActions(host: ObjectActionHost): ObjectActions {
  return {
    copy: () => void copySelection(host.doc(), host.selection()),
    cut: () => {
      const command = cutSelectionCommand(host.doc(), host.selection());
      if (!command) return;
      host.exec(command);
      host.setSelection(null);
    },
    paste: (pageKey) => {
      const target = pageKey ?? host.selection()?.pageKey ?? host.currentPageKey();
      const made = target ? pasteCommand(host.doc(), target) : null;
      if (!made || !target) return;
      host.exec(made.cmd);
      host.setSelection({ pageKey: target, ids: made.ids });
    },
    duplicate: () => {
      const selection = host.selection();
      const made = duplicateSelectionCommand(host.doc(), selection);
      if (!made || !selection) return;
      host.exec(made.cmd);
      host.setSelection({ pageKey: selection.pageKey, ids: made.ids });
    },
    nudge: (dx, dy) => {
      const command = nudgeCommand(host.doc(), host.selection(), dx, dy);
      if (command) host.exec(command);
    },
    deleteSelection: () => {
      const doc = host.doc();
      const edit = host.textEditSel();
      if (edit) {
        if (pageTextEdits(doc, edit.pageKey).some((t) => t.id === edit.id)) {
          host.exec(revertTextCommand(doc, edit.pageKey, edit.id));
        }
        host.setTextEditSel(null);
        return true;
      }
      const selection = host.selection();
      if (!selection) return false;
      const ids = deletableIds(doc, selection);
      if (ids.size > 0) host.exec(deleteObjectsCommand(doc, selection.pageKey, ids));
      host.setSelection(null);
      return true;
    },
  };
}
