// "Remove blank pages": every page without additions rendered small and
// measured for ink; the nearly blank ones are offered for deletion.
import { useEffect, useMemo, useState } from "react";

import { deletePagesCommand } from "../../core/pageCommands";
import { checkedCandidates, defaultBlankThreshold, inkRatioOf, listedCandidates, type BlankCandidate } from "../../model/blankPages";
import type { EditCommand } from "../../model/history";
import type { Doc, PageRef } from "../../model/model";
import { Modal, ProgressBar } from "../../ui";
import { releaseCanvas, renderPageToCanvas } from "../viewer/pageRender";

/** Share of the canvas's pixels that carry ink; 0 for an empty canvas. */
export function inkRatio(canvas: HTMLCanvasElement): number {
  if (canvas.width === 0 || canvas.height === 0) return 0;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) return 0;
  return inkRatioOf(ctx.getImageData(0, 0, canvas.width, canvas.height).data);
}

export const blankScanWidth = 90;

export interface BlankMeasure {
  ink: number;
  thumb: string;
}

/** A page drawn 90 pixels wide with its form values, measured, and its canvas freed. */
async function measurePage(session: Doc, page: PageRef): Promise<BlankMeasure> {
  const canvas = document.createElement("canvas");
  try {
    await renderPageToCanvas(session, page, canvas, blankScanWidth, 1, true).promise;
    return { ink: inkRatio(canvas), thumb: canvas.toDataURL("image/png") };
  } finally {
    releaseCanvas(canvas);
  }
}

export interface BlankScanOptions {
  /** Checked before each page: the dialog has closed. */
  cancelled: () => boolean;
  onProgress: (fraction: number) => void;
  measure?: (session: Doc, page: PageRef) => Promise<BlankMeasure>;
}

/**
 * Every page without added objects or retyped text, measured in order;
 * null when cancelled. A page that can't be drawn is left out.
 */
export async function scanBlankPages(session: Doc, options: BlankScanOptions): Promise<BlankCandidate[] | null> {
  const measure = options.measure ?? measurePage;
  const found: BlankCandidate[] = [];
  const pages = session.pages;
  for (let i = 0; i < pages.length; i++) {
    if (options.cancelled()) return null;
    const page = pages[i]!;
    const busy = (session.overlays[page.key]?.length ?? 0) > 0 || (session.textEdits[page.key]?.length ?? 0) > 0;
    if (!busy) {
      try {
        found.push({ key: page.key, index: i, ...(await measure(session, page)) });
      } catch {
        // A page that can't be drawn is never offered.
      }
    }
    if (options.cancelled()) return null;
    options.onProgress((i + 1) / pages.length);
  }
  return found;
}

export interface RemoveBlankPagesDialogProps {
  session: Doc;
  onExec: (command: EditCommand) => void;
  onClose: () => void;
}

export function RemoveBlankPagesDialog({ session, onExec, onClose }: RemoveBlankPagesDialogProps) {
  const [candidates, setCandidates] = useState<BlankCandidate[] | null>(null);
  const [scan, setScan] = useState(0);
  const [threshold, setThreshold] = useState(defaultBlankThreshold);
  const [checked, setChecked] = useState<Set<string>>(() => new Set());

  useEffect(() => {
    let cancelled = false;
    void scanBlankPages(session, { cancelled: () => cancelled, onProgress: setScan }).then((found) => {
      if (found) setCandidates(found);
    });
    return () => {
      cancelled = true;
    };
    // One scan per opening: the document the dialog was opened on.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (candidates) setChecked(checkedCandidates(candidates, threshold));
  }, [candidates, threshold]);

  const listed = useMemo(() => (candidates ? listedCandidates(candidates, threshold) : []), [candidates, threshold]);
  const all = checked.size > 0 && checked.size >= session.pages.length;
  const count = checked.size;

  return (
    <Modal
      title="Remove blank pages"
      onCancel={onClose}
      primary={{
        label: count === 0 ? "Delete pages" : count === 1 ? "Delete 1 page" : `Delete ${count} pages`,
        danger: true,
        disabled: count === 0 || all,
        onClick: () => {
          const command = deletePagesCommand(session, checked);
          if (command) onExec(command);
          onClose();
        },
      }}
    >
      {candidates === null ? (
        <ProgressBar value={scan} label="Looking for blank pages…" />
      ) : listed.length === 0 ? (
        <p>No blank pages found.</p>
      ) : (
        <div className="blank-pages">
          <p>Checked pages will be deleted (you can undo). Nearly-blank pages are listed too, unchecked.</p>
          <label className="blank-threshold">
            Sensitivity{" "}
            <input
              type="range"
              className="range"
              min={0.0005}
              max={0.02}
              step={0.0005}
              value={threshold}
              onChange={(e) => setThreshold(Number(e.currentTarget.value))}
            />
          </label>
          {all && <p className="text-danger">A PDF needs at least one page.</p>}
          <div className="blank-grid">
            {listed.map((c) => (
              <label key={c.key} className="blank-cell" data-page={c.key}>
                <img src={c.thumb} alt={`Page ${c.index + 1}`} />
                <span>
                  <input
                    type="checkbox"
                    checked={checked.has(c.key)}
                    onChange={(e) => {
                      const on = e.currentTarget.checked;
                      setChecked((cur) => {
                        const next = new Set(cur);
                        if (on) next.add(c.key);
                        else next.delete(c.key);
                        return next;
                      });
                    }}
                  />{" "}
                  Page {c.index + 1}
                </span>
              </label>
            ))}
          </div>
        </div>
      )}
    </Modal>
  );
}
