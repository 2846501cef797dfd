// The OCR panel: recognises the text of a scanned PDF's pages on this
// machine and writes a searchable copy, with progress per page and a cancel
// that writes nothing.
import { useRef, useState } from "react";

import { useDocs } from "../../core/docsStore";
import { isAbortError, makeSearchablePdf, ocrDefaultDpi, ocrLanguages, type OcrPageFailure } from "../../core/ocr";
import { stemOf } from "../../core/paths";
import { pagesToConvert } from "../../model/pageRanges";
import { ProgressBar, SegmentedControl, SettingRow, Switch } from "../../ui";
import type { Progress } from "./ConvertTool";
import { PickPdfRow } from "../PickPdfRow";
import { askOutputBeside, useWriteOutput } from "../savedOutput";
import { PagesRow } from "../TextField";
import { ToolResult } from "../ToolResult";
import { ToolFooter, ToolPanel } from "../ToolPanel";
import { usePickPdf } from "../usePickPdf";
import { useToolRun } from "../useToolRun";

const accuracies = [
  { value: 200, label: "Fast" },
  { value: 300, label: "Best" },
];

/** The result row's extra text, e.g. "2 pages recognized, 1 already had text". */
export function ocrResultText(ocred: number, skipped: number, failed: readonly OcrPageFailure[] = []): string {
  const read = `${ocred} page${ocred > 1 ? "s" : ""} recognized`;
  const text = skipped > 0 ? `${read}, ${skipped} already had text` : read;
  return text + failed.map((f) => `; page ${f.page + 1} couldn't be read (${f.message})`).join("");
}

interface Recognized {
  path: string;
  extra: string;
}

export function OcrTool() {
  const { notify } = useDocs();
  const writeOutput = useWriteOutput();
  const { running, run } = useToolRun();
  const { file, pick } = usePickPdf();
  const [language, setLanguage] = useState<string>("eng");
  const [pages, setPages] = useState("");
  const [skipText, setSkipText] = useState(true);
  const [dpi, setDpi] = useState<number>(ocrDefaultDpi);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [result, setResult] = useState<Recognized | null>(null);
  const controller = useRef<AbortController | null>(null);

  const choose = async () => {
    if (await pick()) setResult(null);
  };

  const recognize = () =>
    run(async () => {
      if (!file) return;
      // Blank means every page; a malformed list fails here, before any dialog.
      const list = pages.trim() === "" ? undefined : pagesToConvert(pages, file.pages);
      const out = await askOutputBeside(file.path, " (OCR).pdf");
      if (!out) return;
      const signal = (controller.current = new AbortController()).signal;
      setResult(null);
      setProgress({ value: 0, label: "Starting OCR…" });
      try {
        const done = await makeSearchablePdf(file.bytes, {
          ...(list ? { pages: list } : {}),
          skipText,
          dpi,
          signal,
          onProgress: (p) => setProgress({ value: p.fraction, label: `Page ${p.n} of ${p.total}` }),
        });
        if (done.ocred === 0) {
          notify("Every page already has text, so there was nothing to recognize.");
          return;
        }
        const written = await writeOutput(out, done.bytes);
        if (!written) return;
        setResult({ path: written, extra: ocrResultText(done.ocred, done.skipped, done.failed) });
      } catch (err) {
        if (!isAbortError(err)) throw err;
        notify("OCR cancelled");
      } finally {
        controller.current = null;
        setProgress(null);
      }
    });

  return (
    <ToolPanel
      title="OCR"
      description="Recognizes the text in scanned pages and adds it as an invisible layer, so you can search, select and copy it. Runs on this PC; nothing is uploaded."
    >
      <PickPdfRow file={file} running={running} onPick={() => void choose()} />
      {file && (
        <>
          <SettingRow label="Language">
            <SegmentedControl value={language} options={ocrLanguages} onChange={setLanguage} />
          </SettingRow>
          <PagesRow value={pages} disabled={running} onChange={setPages} />
          <SettingRow label="Skip pages that already have text" hint="Leaves digital pages untouched (and is much faster).">
            <Switch checked={skipText} disabled={running} label="Skip pages that already have text" onChange={setSkipText} />
          </SettingRow>
          <SettingRow label="Accuracy" hint={dpi >= 300 ? "Reads small print reliably" : "About twice as fast"}>
            <SegmentedControl value={dpi} options={accuracies} onChange={setDpi} />
          </SettingRow>
          {progress && <ProgressBar value={progress.value} label={progress.label} />}
          <ToolFooter
            hint={`Saves a copy named ${stemOf(file.path)} (OCR).pdf`}
            cancel={running ? () => controller.current?.abort() : undefined}
            primary={{ label: running ? "Recognizing…" : "Make searchable", busy: running, onClick: () => void recognize() }}
          />
          {result && !running && <ToolResult path={result.path} extra={result.extra} />}
        </>
      )}
    </ToolPanel>
  );
}
