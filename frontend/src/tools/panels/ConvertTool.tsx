// PDF to text and PDF to Word: one panel in two variants. The tools page
// mounts it keyed by its tab, so the two never share a picked file or a run.

import { useRef, useState } from "react";

import { isAbortError, throwIfAborted } from "../../core/abort";
import { useDocs } from "../../core/docsStore";
import { writeFileBytes } from "../../core/host";
import { dirName, joinPath, stemOf } from "../../core/paths";
import { openPdfForReading, pdfToDocx, pdfToText } from "../../convert/convertPdf";
import { pagesToConvert } from "../../model/pageRanges";
import { ProgressBar, SettingRow, Switch } from "../../ui";
import { askSaveFile } from "../dialogs";
import { PickPdfRow } from "../PickPdfRow";
import { PagesRow } from "../TextField";
import { ToolResult } from "../ToolResult";
import { ToolFooter, ToolPanel } from "../ToolPanel";
import { usePickPdf } from "../usePickPdf";
import { useToolRun } from "../useToolRun";

export type ConvertFormat = "txt" | "docx";

const variants = {
  txt: {
    title: "PDF → Text",
    copy: "Plain text in reading order, one section per page. Scanned pages need OCR first.",
    button: "Convert to text",
    filter: "Text",
  },
  docx: {
    title: "PDF → Word",
    copy: "Rebuilds paragraphs, headings (by size), bold and italic, page breaks and the page images as an editable .docx.",
    button: "Convert to Word",
    filter: "Word document",
  },
} as const;

export interface Progress {
  value: number;
  label: string;
}

export function ConvertTool({ format }: { format: ConvertFormat }) {
  const variant = variants[format];
  const { notify } = useDocs();
  const { running, run } = useToolRun();
  const { file, pick } = usePickPdf();
  const [range, setRange] = useState("");
  const [images, setImages] = useState(true);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [written, setWritten] = useState<string | null>(null);
  const controller = useRef<AbortController | null>(null);

  const choose = async () => {
    if (await pick()) setWritten(null);
  };

  const convert = () =>
    run(async () => {
      if (!file) return;
      const pages = pagesToConvert(range, file.pages);
      const out = await askSaveFile(joinPath(dirName(file.path), `${stemOf(file.path)}.${format}`), variant.filter, format);
      if (!out) return;
      const signal = (controller.current = new AbortController()).signal;
      setProgress({ value: 0, label: "Reading…" });
      setWritten(null);
      let doc: Awaited<ReturnType<typeof openPdfForReading>> | null = null;
      try {
        doc = await openPdfForReading(file.bytes);
        const options = {
          pages,
          signal,
          onProgress: (n: number, total: number) => setProgress({ value: (n - 1) / total, label: `Page ${n} of ${total}` }),
        };
        const bytes =
          format === "docx"
            ? await pdfToDocx(doc, { ...options, images, title: stemOf(file.path) })
            : new TextEncoder().encode(await pdfToText(doc, options));
        // A cancel pressed while the last page was read still writes nothing.
        throwIfAborted(signal);
        await writeFileBytes(out, bytes);
        setWritten(out);
      } catch (err) {
        if (!isAbortError(err)) throw err;
        notify("Conversion cancelled");
      } finally {
        controller.current = null;
        setProgress(null);
        void doc?.destroy().catch(() => {});
      }
    });

  return (
    <ToolPanel title={variant.title} description={variant.copy}>
      <PickPdfRow file={file} running={running} onPick={() => void choose()} />
      {file && (
        <>
          <PagesRow value={range} disabled={running} onChange={setRange} />
          {format === "docx" && (
            <SettingRow label="Include images">
              <Switch checked={images} onChange={setImages} disabled={running} label="Include images" />
            </SettingRow>
          )}
          {progress && <ProgressBar value={progress.value} label={progress.label} />}
          <ToolFooter
            cancel={running ? () => controller.current?.abort() : undefined}
            primary={{ label: running ? "Converting…" : variant.button, busy: running, onClick: () => void convert() }}
          />
          {written && !running && <ToolResult path={written} />}
        </>
      )}
    </ToolPanel>
  );
}
