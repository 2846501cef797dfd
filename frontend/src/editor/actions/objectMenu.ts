// The object context menu: what can be done to the selected objects, the
// clipboard entries through the workspace's object actions, the rest an
// operation of the selection module on this document. A null command
// (nothing to do) executes nothing.
import type { EditCommand } from "../../model/history";
import type { Doc } from "../../model/model";
import {
  alignCommand,
  distributeCommand,
  hasClipboard,
  selectedObjectsOf,
  toggleLockCommand,
  zOrderCommand,
  type AlignEdge,
  type ObjectSelection,
} from "../../model/objectSelection";
import type { ContextMenuItem } from "../../ui";
import type { ObjectActions } from "./objectActions";

export interface ObjectMenuContext {
  doc: Doc;
  selection: ObjectSelection | null;
  exec: (command: EditCommand) => void;
  actions: ObjectActions;
}

const edges: readonly AlignEdge[] = ["left", "center", "right", "top", "middle", "bottom"];

export function objectMenuItems({ doc, selection, exec, actions }: ObjectMenuContext): ContextMenuItem[] {
  const objs = selectedObjectsOf(doc, selection);
  const allLocked = objs.length > 0 && objs.every((o) => o.locked);
  const run = (command: EditCommand | null) => {
    if (command) exec(command);
  };
  const toPage = objs.length === 1 ? " (to page)" : "";
  return [
    { label: "Cut", hint: "Ctrl+X", onClick: actions.cut },
    { label: "Copy", hint: "Ctrl+C", onClick: actions.copy },
    { label: "Paste", hint: "Ctrl+V", disabled: !hasClipboard(), onClick: () => actions.paste() },
    { label: "Duplicate", hint: "Ctrl+D", onClick: actions.duplicate },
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
    { label: "Delete", hint: "Del", danger: true, disabled: allLocked, onClick: () => void actions.deleteSelection() },
  ];
}
