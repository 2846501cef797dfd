// "Convert to grayscale": the document's PDFs through the host, one at a time.
import { useState } from "react";

import { errorText } from "../../core/host";
import type { EditCommand } from "../../model/history";
import type { Doc } from "../../model/model";
import { Modal } from "../../ui";
import { grayscaleCommand, nothingToConvertText, type GrayscaleProgress } from "./grayscale";

export interface DocumentDialogProps {
  session: Doc;
  onExec: (command: EditCommand) => void;
  onClose: () => void;
  notify: (text: string, kind?: "info" | "error") => void;
}

export function GrayscaleDialog({ session, onExec, onClose, notify }: DocumentDialogProps) {
  const [progress, setProgress] = useState<GrayscaleProgress | null>(null);
  const running = progress !== null;

  const convert = async () => {
    try {
      const command = await grayscaleCommand(session, setProgress);
      if (command) {
        onExec(command);
        notify("Converted to grayscale. Save to keep it.");
      } else {
        notify(nothingToConvertText);
      }
      onClose();
    } catch (err) {
      notify(`Couldn't convert: ${errorText(err)}`, "error");
      setProgress(null);
    }
  };

  return (
    <Modal
      title="Convert to grayscale"
      onCancel={() => {
        if (!running) onClose();
      }}
      cancel={{ onClick: onClose, disabled: running }}
      primary={{
        label: running ? `Converting ${progress.done}/${progress.total}…` : "Convert",
        busy: running,
        onClick: () => void convert(),
      }}
    >
      <p>
        Turns the colors and photos of every page into shades of gray, for cheaper printing and smaller files. Objects
        you added keep their colors. Undo brings the color pages back.
      </p>
    </Modal>
  );
}
