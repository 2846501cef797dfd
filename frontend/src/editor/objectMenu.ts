// The object context menu: what can be done to the selected objects, each
// entry an operation of the selection module on this document. A null
// command (nothing to do) executes nothing.
import type { EditCommand } from "../model/history";
import type { Doc } from "../model/model";
import { deleteObjectsCommand } from "../model/editCommands";
import {
  alignCommand,
  copySelection,
  cutSelectionCommand,
  distributeCommand,
  duplicateSelectionCommand,
  hasClipboard,
  pasteCommand,
  selectedObjectsOf,
  toggleLockCommand,
  zOrderCommand,
  type AlignEdge,
  type ObjectSelection,
} from "../model/objectSelection";
import type { ContextMenuItem } from "../ui";

export interface ObjectMenuContext {
  doc: Doc;
  selection: ObjectSelection | null;
  exec: (command: EditCommand) => void;
  setSelection: (selection: ObjectSelection | null) => void;
}

const edges: readonly AlignEdge[] = ["left", "center", "right", "top", "middle", "bottom"];

export function objectMenuItems({ doc, selection, exec, setSelection }: ObjectMenuContext): ContextMenuItem[] {
  const objs = selectedObjectsOf(doc, selection);
  const allLocked = objs.length > 0 && objs.every((o) => o.locked);
  const run = (command: EditCommand | null) => {
    if (command) exec(command);
  };
  const toPage = objs.length === 1 ? " (to page)" : "";
  return [
    {
      label: "Cut",
      hint: "Ctrl+X",
      onClick: () => {
        const command = cutSelectionCommand(doc, selection);
        if (!command) return;
        exec(command);
        setSelection(null);
      },
    },
    { label: "Copy", hint: "Ctrl+C", onClick: () => void copySelection(doc, selection) },
    {
      label: "Paste",
      hint: "Ctrl+V",
      disabled: !hasClipboard(),
      onClick: () => {
        const pageKey = selection?.pageKey;
        const made = pageKey ? pasteCommand(doc, pageKey) : null;
        if (!made || !pageKey) return;
        exec(made.cmd);
        setSelection({ pageKey, ids: made.ids });
      },
    },
    {
      label: "Duplicate",
      hint: "Ctrl+D",
      onClick: () => {
        const made = duplicateSelectionCommand(doc, selection);
        if (!made || !selection) return;
        exec(made.cmd);
        setSelection({ pageKey: selection.pageKey, ids: made.ids });
      },
    },
    "sep",
    { label: "Bring to front", onClick: () => run(zOrderCommand(doc, selection, "front")) },
    { label: "Bring forward", onClick: () => run(zOrderCommand(doc, selection, "forward")) },
    { label: "Send backward", onClick: () => run(zOrderCommand(doc, selection, "backward")) },
    { label: "Send to back", onClick: () => run(zOrderCommand(doc, selection, "back")) },
    "sep",
    ...edges.map((edge) => ({ label: `Align ${edge}${toPage}`, onClick: () => run(alignCommand(doc, selection, edge)) })),
    {
      label: "Distribute horizontally",
      disabled: objs.length < 3,
      onClick: () => run(distributeCommand(doc, selection, "h")),
    },
    {
      label: "Distribute vertically",
      disabled: objs.length < 3,
      onClick: () => run(distributeCommand(doc, selection, "v")),
    },
    "sep",
    { label: allLocked ? "Unlock" : "Lock", onClick: () => run(toggleLockCommand(doc, selection)) },
    {
      label: "Delete",
      hint: "Del",
      danger: true,
      disabled: allLocked,
      onClick: () => {
        if (!selection || objs.length === 0) return;
        exec(deleteObjectsCommand(doc, selection.pageKey, new Set(selection.ids)));
        setSelection(null);
      },
    },
  ];
}
