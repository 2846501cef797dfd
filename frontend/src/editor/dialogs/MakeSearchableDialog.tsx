// "Make searchable (OCR)": recognises the chosen pages and stores their words
// in the document as one command, so saving writes them as invisible text.
import { useState } from "react";

import { errorText } from "../../core/host";
import { getPageProxy } from "../../core/loader";
import { defaultLayers } from "../../core/renderer/pdfjs";
import { isAbortError } from "../../core/abort";
import { setOcrTextCommand } from "../../model/editCommands";
import type { EditCommand } from "../../model/history";
import type { Doc, SrcPageRef } from "../../model/model";
import { pageBox } from "../../model/model";
import type { OcrPageText } from "../../model/records";
import { Modal, SegmentedControl } from "../../ui";
import { useAbortableRun } from "./useAbortableRun";

export interface MakeSearchableDialogProps {
  session: Doc;
  targets: readonly string[];
  onExec: (command: EditCommand) => void;
  onClose: () => void;
  notify: (text: string, kind?: "info" | "error") => void;
}

interface RunProgress {
  n: number;
  total: number;
  fraction: number;
}

export interface OcrRunResult {
  kept: Record<string, OcrPageText>;
  words: number;
  hadText: number;
  /** Positions in the document of the pages that couldn't be read, with why. */
  failed: { n: number; message: string }[];
}

/**
 * Recognises the pages, several at once, and keeps their words in page order;
 * a page that can't be read is reported and the others go on. Nothing of a
 * cancelled run is kept.
 */
export async function recognizePages(
  doc: Doc,
  pages: readonly SrcPageRef[],
  skipText: boolean,
  signal: AbortSignal,
  onProgress: (p: RunProgress) => void,
): Promise<OcrRunResult> {
  const kept: Record<string, OcrPageText> = {};
  let words = 0;
  let hadText = 0;
  const failed: OcrRunResult["failed"] = [];
  let firstError: unknown = null;
  const total = pages.length;
  // Loaded when used: the recogniser's client brings the PDF writer.
  const { failureText, ocrCancelled, ocrPage, pageHasText, readInOrder, runProgress } = await import("../../core/ocr");
  const progress = runProgress(pages, ({ n, fraction }) => onProgress({ n, total, fraction }));
  if (signal.aborted) throw ocrCancelled();
  if (total > 0) progress.start();
  await readInOrder(
    pages,
    async (page, pos) => {
      try {
        const source = doc.sources[page.srcId];
        if (!source) return null;
        const proxy = await getPageProxy(source.pdf, page.srcIndex);
        if (skipText && (await pageHasText(proxy))) return "text" as const;
        // Read the page the way the editor shows it: a scan the user turned
        // upright is recognised upright.
        return await ocrPage(proxy, {
          layers: defaultLayers(source.pdf),
          rotation: pageBox(doc, page).rotation,
          signal,
          onProgress: (f) => progress.page(pos, f),
        });
      } finally {
        progress.page(pos, 1);
      }
    },
    (outcome, page) => {
      if ("error" in outcome) {
        firstError ??= outcome.error;
        failed.push({ n: doc.pages.indexOf(page) + 1, message: failureText(outcome.error) });
      } else if (outcome.value === "text") {
        hadText += 1;
      } else if (outcome.value && outcome.value.words.length > 0) {
        kept[page.key] = { words: outcome.value.words, toPage: outcome.value.toPage };
        words += outcome.value.words.length;
      }
    },
    signal,
  );
  if (signal.aborted) throw ocrCancelled();
  // A run where every page failed is the run's failure.
  if (firstError !== null && failed.length === total) throw firstError;
  return { kept, words, hadText, failed };
}

/** " Page 3 couldn't be read: why." for each page that failed, or nothing. */
export function failedPagesText(failed: readonly { n: number; message: string }[]): string {
  return failed.map((f) => ` Page ${f.n} couldn't be read: ${f.message}`).join("");
}

export function MakeSearchableDialog({ session, targets, onExec, onClose, notify }: MakeSearchableDialogProps) {
  const several = targets.length > 1;
  const [scope, setScope] = useState<"all" | "some">(several ? "some" : "all");
  const [skipText, setSkipText] = useState(true);
  const [progress, setProgress] = useState<RunProgress | null>(null);
  const { start, finish, cancel } = useAbortableRun(onClose);
  const chosen = new Set(targets);
  const pages = session.pages.filter(
    (p): p is SrcPageRef => p.kind === "src" && (scope === "all" || chosen.has(p.key)),
  );
  const running = progress !== null;

  const run = async () => {
    const signal = start();
    try {
      const { kept, words, hadText, failed } = await recognizePages(session, pages, skipText, signal, setProgress);
      const p = Object.keys(kept).length;
      const failures = failedPagesText(failed);
      if (p > 0) {
        onExec(setOcrTextCommand(session, kept));
        notify(`Recognized ${words} words on ${p} ${p === 1 ? "page" : "pages"}. Save to make the file searchable.${failures}`, failures ? "error" : "info");
      } else {
        notify(`${hadText > 0 ? "Those pages already have text." : "No text was found."}${failures}`, failures ? "error" : "info");
      }
      onClose();
    } catch (err) {
      if (!isAbortError(err)) notify(`OCR failed: ${errorText(err)}`, "error");
    } finally {
      finish();
      setProgress(null);
    }
  };

  return (
    <Modal
      title="Make searchable (OCR)"
      onCancel={cancel}
      primary={{
        label: running ? `Page ${progress.n}/${progress.total} \u00b7 ${Math.round(progress.fraction * 100)}%` : "Recognize text",
        disabled: pages.length === 0,
        busy: running,
        onClick: () => void run(),
      }}
    >
      <p>
        Reads the words on scanned pages and adds them as invisible text, so you can search, select and copy them once
        the file is saved. Runs fully offline.
      </p>
      <div className="row-gap">
        Pages
        <SegmentedControl
          value={scope}
          options={[
            { value: "all", label: "All pages" },
            { value: "some", label: several ? `Selected (${targets.length})` : "Current page" },
          ]}
          onChange={(v) => {
            if (!running) setScope(v);
          }}
        />
      </div>
      <label className="check">
        <input type="checkbox" checked={skipText} disabled={running} onChange={(e) => setSkipText(e.currentTarget.checked)} /> Skip
        pages that already have text
      </label>
    </Modal>
  );
}
