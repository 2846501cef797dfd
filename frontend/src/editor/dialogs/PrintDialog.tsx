// The "Print" dialog: which pages, fit or actual size, with or without the
// added objects; it prepares the sheets with progress and can be cancelled.

import { useEffect, useRef, useState } from "react";

import { errorText } from "../../core/host";
import type { Doc } from "../../model/model";
import { parsePageRanges } from "../../model/pageRanges";
import { Modal, SegmentedControl } from "../../ui";
import { printSession } from "./printSession";

export interface PrintDialogProps {
  session: Doc;
  current: number;
  onClose: () => void;
  onError: (message: string) => void;
}

type Which = "all" | "current" | "custom";

/** The pages to print and the message to show instead when there are none. */
export function printPageList(which: Which, custom: string, pageCount: number, current: number): { pages: number[]; message: string | null } {
  if (which === "all") return { pages: Array.from({ length: pageCount }, (_, i) => i), message: null };
  if (which === "current") return { pages: [Math.min(current, pageCount - 1)], message: null };
  if (custom.trim() === "") return { pages: [], message: "Enter pages, like 1-3,7." };
  try {
    return { pages: parsePageRanges(custom, pageCount).flat(), message: null };
  } catch (err) {
    return { pages: [], message: errorText(err) };
  }
}

export function PrintDialog({ session, current, onClose, onError }: PrintDialogProps) {
  const count = session.pages.length;
  const shownCurrent = Math.min(current, count - 1) + 1;
  const [which, setWhich] = useState<Which>("all");
  const [custom, setCustom] = useState("");
  const [fit, setFit] = useState(true);
  const [annotations, setAnnotations] = useState(true);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const abort = useRef<AbortController | null>(null);
  const customRef = useRef<HTMLInputElement>(null);
  const { pages, message } = printPageList(which, custom, count, current);

  useEffect(() => {
    if (which === "custom") customRef.current?.focus();
  }, [which]);
  // A dialog closed mid-preparation stops its run.
  useEffect(() => () => abort.current?.abort(), []);

  const print = () => {
    if (pages.length === 0 || abort.current) return;
    const controller = new AbortController();
    abort.current = controller;
    setProgress({ done: 0, total: pages.length });
    printSession(session, {
      pages,
      annotations,
      fit,
      signal: controller.signal,
      onProgress: (done, total) => {
        if (!controller.signal.aborted) setProgress({ done, total });
      },
    }).then(
      () => {
        abort.current = null;
        onClose();
      },
      (err: unknown) => {
        abort.current = null;
        setProgress(null);
        if (err instanceof Error && err.name === "AbortError") return;
        onError(`Couldn't print: ${errorText(err)}`);
      },
    );
  };

  const cancel = () => {
    if (abort.current) {
      abort.current.abort();
      return;
    }
    onClose();
  };

  return (
    <Modal
      title="Print"
      onCancel={cancel}
      primary={{
        label: progress ? `Preparing ${progress.done}/${progress.total}…` : "Print…",
        disabled: pages.length === 0,
        busy: progress !== null,
        onClick: print,
      }}
    >
      <div className="print-dialog">
        <div className="form-row">
          <span className="form-label">Pages</span>
          <SegmentedControl<Which>
            value={which}
            onChange={setWhich}
            options={[
              { value: "all", label: `All (${count})` },
              { value: "current", label: `Current (${shownCurrent})` },
              { value: "custom", label: "Custom" },
            ]}
          />
        </div>
        {which === "custom" && (
          <div className="form-row">
            <input
              ref={customRef}
              className="text-input print-ranges"
              placeholder="e.g. 1-3,7"
              value={custom}
              onChange={(e) => setCustom(e.target.value)}
            />
            {message && <div className="form-message text-muted">{message}</div>}
          </div>
        )}
        <div className="form-row">
          <span className="form-label">Size</span>
          <SegmentedControl<boolean>
            value={fit}
            onChange={setFit}
            options={[
              { value: true, label: "Fit to paper" },
              { value: false, label: "Actual size" },
            ]}
          />
        </div>
        <label className="check-row">
          <input type="checkbox" checked={annotations} onChange={(e) => setAnnotations(e.target.checked)} />
          Include added text, drawings and signatures
        </label>
      </div>
    </Modal>
  );
}
