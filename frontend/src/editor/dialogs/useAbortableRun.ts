// A dialog's long run that its Cancel button (and Escape) stops: while it
// runs, cancelling aborts it and the dialog stays open; otherwise it closes.
import { useRef } from "react";

export interface AbortableRun {
  /** A fresh signal for a run that starts now. */
  start(): AbortSignal;
  /** The run is over, however it ended. */
  finish(): void;
  cancel(): void;
}

export function useAbortableRun(onClose: () => void): AbortableRun {
  const controller = useRef<AbortController | null>(null);
  return {
    start() {
      const ctl = new AbortController();
      controller.current = ctl;
      return ctl.signal;
    },
    finish() {
      controller.current = null;
    },
    cancel() {
      if (controller.current) controller.current.abort();
      else onClose();
    },
  };
}
