// "Make searchable (OCR)": recognises the chosen pages and stores their words
// in the document as one command, so saving writes them as invisible text.
import { useState } from "react";

import { errorText } from "../core/host";
import { getPageProxy } from "../core/loader";
import { isAbortError } from "../core/abort";
import { setOcrTextCommand } from "../model/editCommands";
import type { EditCommand } from "../model/history";
import type { Doc, SrcPageRef } from "../model/model";
import { pageBox } from "../model/model";
import type { OcrPageText } from "../model/records";
import { Modal, SegmentedControl } from "../ui";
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
}

/** Recognises the pages in turn; nothing of a failed or cancelled run is kept. */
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
  const total = pages.length;
  // Loaded when used: the recogniser's client brings the PDF writer.
  const { ocrPage, pageHasText } = await import("../core/ocr");
  for (let pos = 0; pos < total; pos++) {
    const page = pages[pos]!;
    const source = doc.sources[page.srcId];
    if (!source) continue;
    onProgress({ n: pos + 1, total, fraction: pos / total });
    const proxy = await getPageProxy(source.pdf, page.srcIndex);
    if (skipText && (await pageHasText(proxy))) {
      hadText += 1;
      continue;
    }
    // Read the page the way the editor shows it: a scan the user turned
    // upright is recognised upright.
    const result = await ocrPage(proxy, {
      rotation: pageBox(doc, page).rotation,
      signal,
      onProgress: (f) => onProgress({ n: pos + 1, total, fraction: (pos + f) / total }),
    });
    if (result.words.length > 0) {
      kept[page.key] = { words: result.words, toPage: result.toPage };
      words += result.words.length;
    }
  }
  return { kept, words, hadText };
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
      const { kept, words, hadText } = await recognizePages(session, pages, skipText, signal, setProgress);
      const p = Object.keys(kept).length;
      if (p > 0) {
        onExec(setOcrTextCommand(session, kept));
        notify(`Recognized ${words} words on ${p} ${p === 1 ? "page" : "pages"}. Save to make the file searchable.`);
      } else {
        notify(hadText > 0 ? "Those pages already have text." : "No text was found.");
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
      actions={
        <>
          <button type="button" className="btn btn-primary" disabled={running || pages.length === 0} onClick={() => void run()}>
            {running ? `Page ${progress.n}/${progress.total} \u00b7 ${Math.round(progress.fraction * 100)}%` : "Recognize text"}
          </button>
          <button type="button" className="btn btn-secondary" onClick={cancel}>
            Cancel
          </button>
        </>
      }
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
