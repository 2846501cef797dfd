// The question every road out of the program asks while work is unsaved:
// closing the window, and installing an update, which ends the program.

import { Modal } from "./Modal";

export function unsavedQuestion(count: number): string {
  return `${count === 1 ? "1 document has" : `${count} documents have`} unsaved changes. Close Vornelo PDF and lose them?`;
}

export interface UnsavedChangesDialogProps {
  count: number;
  /** The caption of the way out that loses the changes. */
  confirmLabel: string;
  onConfirm: () => void;
  /** "Go back"; Escape and the backdrop call `onCancel`, which defaults to it. */
  onBack: () => void;
  onCancel?: () => void;
}

export function UnsavedChangesDialog({ count, confirmLabel, onConfirm, onBack, onCancel }: UnsavedChangesDialogProps) {
  return (
    <Modal
      title="Unsaved changes"
      onCancel={onCancel ?? onBack}
      cancel={{ label: "Go back", onClick: onBack }}
      primary={{ label: confirmLabel, danger: true, onClick: onConfirm }}
    >
      <p>{unsavedQuestion(count)}</p>
    </Modal>
  );
}
