// The document-wide dialogs the Document menu opens.
import type { EditCommand } from "../../model/history";
import type { Doc } from "../../model/model";
import { DecorationsDialog } from "./DecorationsDialog";
import type { DocDialog } from "../actions/editorActions";
import { GrayscaleDialog } from "./GrayscaleDialog";
import { MakeSearchableDialog } from "./MakeSearchableDialog";
import { PropertiesDialog } from "./PropertiesDialog";
import { RedactDialog } from "./RedactDialog";
import { RemoveBlankPagesDialog } from "./RemoveBlankPagesDialog";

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
