// The interim Document menu of the editor's toolbar, read from the action
// table, and the document-wide dialogs it opens.
import { useState } from "react";

import { actionsOf, runAction } from "../actions/actionTable";
import type { EditCommand } from "../model/history";
import type { Doc } from "../model/model";
import { Icon } from "../ui";
import { DecorationsDialog } from "./DecorationsDialog";
import { editorActions, type DocDialog, type EditorActionContext } from "./editorActions";
import { GrayscaleDialog } from "./GrayscaleDialog";
import { MakeSearchableDialog } from "./MakeSearchableDialog";
import { PropertiesDialog } from "./PropertiesDialog";
import { RedactDialog } from "./RedactDialog";
import { RemoveBlankPagesDialog } from "./RemoveBlankPagesDialog";

export function DocumentMenu({ context }: { context: EditorActionContext }) {
  const [open, setOpen] = useState(false);
  const entries = actionsOf(editorActions).filter((a) => a.id.startsWith("ed.doc."));
  return (
    <span className="doc-menu">
      <button type="button" className="chip" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        Document <Icon name="chevron-down" />
      </button>
      {open && (
        <div className="doc-menu-list" role="menu">
          {entries.map((a) => (
            <button
              key={a.id}
              type="button"
              role="menuitem"
              data-action={a.id}
              disabled={a.disabled?.(context) ?? false}
              onClick={() => {
                setOpen(false);
                void runAction(editorActions, a.id, context);
              }}
            >
              {a.label}
            </button>
          ))}
        </div>
      )}
    </span>
  );
}

export interface DocumentDialogsProps {
  dialog: DocDialog;
  session: Doc;
  targets: readonly string[];
  onExec: (command: EditCommand) => void;
  onClose: () => void;
  notify: (text: string, kind?: "info" | "error") => void;
}

export function DocumentDialogs({ dialog, session, targets, onExec, onClose, notify }: DocumentDialogsProps) {
  const common = { session, onExec, onClose };
  switch (dialog) {
    case "decorations":
      return <DecorationsDialog {...common} />;
    case "properties":
      return <PropertiesDialog {...common} />;
    case "grayscale":
      return <GrayscaleDialog {...common} notify={notify} />;
    case "blank":
      return <RemoveBlankPagesDialog {...common} />;
    case "redact":
      return <RedactDialog {...common} notify={notify} />;
    case "ocr":
      return <MakeSearchableDialog {...common} targets={targets} notify={notify} />;
  }
}
