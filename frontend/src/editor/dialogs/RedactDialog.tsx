// "Apply redactions": each marked page rebuilt as a picture of itself with the
// marked areas burned out.
import { useState } from "react";

import { errorText } from "../../core/host";
import { isAbortError } from "../../core/abort";
import { pagesWithRedactions } from "../../model/redactMarks";
import { Modal, ProgressBar } from "../../ui";
import type { DocumentDialogProps } from "./GrayscaleDialog";
import type { RedactProgress } from "./redaction";
import { useAbortableRun } from "./useAbortableRun";

export function RedactDialog({ session, onExec, onClose, notify }: DocumentDialogProps) {
  const [ocr, setOcr] = useState(true);
  const [stripMeta, setStripMeta] = useState(true);
  const [progress, setProgress] = useState<RedactProgress | null>(null);
  const { start, finish, cancel } = useAbortableRun(onClose);
  const count = pagesWithRedactions(session).length;
  const running = progress !== null;

  const run = async () => {
    const signal = start();
    setProgress({ n: 0, total: count, step: "Starting" });
    try {
      // Loaded when used: it brings the PDF writer and the recogniser's client.
      const { applyRedactions } = await import("./redaction");
      const command = await applyRedactions(session, { ocr, stripMeta, signal, onProgress: setProgress });
      if (command) onExec(command);
      notify(`${count === 1 ? "Redacted 1 page." : `Redacted ${count} pages.`} Save to write the redacted file.`);
      onClose();
    } catch (err) {
      if (!isAbortError(err)) notify(`Couldn't redact: ${errorText(err)}`, "error");
    } finally {
      finish();
      setProgress(null);
    }
  };

  return (
    <Modal
      title="Apply redactions"
      onCancel={cancel}
      primary={{
        label: running ? `Page ${Math.max(1, progress.n)}/${progress.total}…` : count === 1 ? "Redact 1 page" : `Redact ${count} pages`,
        danger: true,
        disabled: count === 0,
        busy: running,
        onClick: () => void run(),
      }}
    >
      {count === 0 ? (
        <p>Nothing is marked yet. Use the Redact tool, the Redact button on selected text, or “Redact all” in Find.</p>
      ) : (
        <>
          <p>
            <b>This permanently removes everything under the black boxes</b> once you save: text, images and drawings.
            Each page with a mark becomes a picture of itself, so its text can't be copied out from under a box. Undo
            works until you close the document.
          </p>
          <label className="check">
            <input type="checkbox" checked={ocr} disabled={running} onChange={(e) => setOcr(e.currentTarget.checked)} />{" "}
            <b>Keep the pages searchable</b> Reads the redacted pages with OCR and adds their text back (never the
            redacted words).
          </label>
          <label className="check">
            <input type="checkbox" checked={stripMeta} disabled={running} onChange={(e) => setStripMeta(e.currentTarget.checked)} />{" "}
            <b>Remove document properties</b> Title, author, subject and keywords are left out of the saved file.
          </label>
        </>
      )}
      {running && (
        <ProgressBar value={progress.fraction ?? (Math.max(1, progress.n) - 1) / progress.total} label={progress.step} />
      )}
    </Modal>
  );
}
