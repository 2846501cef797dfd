import { useRef, useState } from "react";

import { isAbortError } from "../../core/abort";
import { useDocs } from "../../core/docsStore";
import { readFileBytes } from "../../core/host";
import { loadSource } from "../../core/loader";
import { pagesToConvert } from "../../model/pageRanges";
import { baseName, dirName, joinPath, stemOf } from "../../core/paths";
import { SegmentedControl, SettingRow } from "../../ui";
import { OutputFolderRow } from "../OutputFolderRow";
import { PickPathRow } from "../PickPathRow";
import { PagesRow } from "../TextField";
import { nameAround, renamedNote } from "../outputGuard";
import type { PageImageFormat } from "../pagesToImages";
import { imageFormats, pageImageName, renderPagesToImages } from "../pagesToImages";
import { ToolFooter, ToolPanel } from "../ToolPanel";
import { useToolRun } from "../useToolRun";

const resolutions = [
  { value: 72, label: "72 dpi" },
  { value: 150, label: "150 dpi" },
  { value: 300, label: "300 dpi" },
] as const;

export interface StoppedRun {
  cancelled: boolean;
  written: string[];
}

export function PdfToImagesTool() {
  const { notify } = useDocs();
  const { running, run } = useToolRun();
  const [file, setFile] = useState<string | null>(null);
  const [dpi, setDpi] = useState<number>(150);
  const [format, setFormat] = useState<PageImageFormat>("png");
  const [pages, setPages] = useState("");
  const [folder, setFolder] = useState<string | null>(null);
  const [progress, setProgress] = useState<string | null>(null);
  const [stopped, setStopped] = useState<StoppedRun | null>(null);
  const controller = useRef<AbortController | null>(null);

  const convert = () =>
    run(async () => {
      if (!file || !folder) return;
      const signal = (controller.current = new AbortController()).signal;
      setStopped(null);
      const name = baseName(file);
      const stem = stemOf(file);
      const written: string[] = [];
      let total = 0;
      const source = await loadSource(await readFileBytes(file), name, file);
      try {
        const indices = pagesToConvert(pages, source.pageCount);
        total = indices.length;
        const planned = indices.map((i) => joinPath(folder, pageImageName(stem, i, format)));
        const outputs = await nameAround([file], planned);
        const pathOf = new Map(indices.map((index, k) => [index, outputs.paths[k]!]));
        await renderPagesToImages(source.pdf, indices, {
          dpi,
          format,
          pathFor: (index) => pathOf.get(index)!,
          signal,
          onProgress: (n, total) => setProgress(`Page ${n} of ${total}…`),
          onWritten: (path) => written.push(path),
        });
        const n = written.length;
        notify(`Saved ${n} image${n > 1 ? "s" : ""} to ${folder}${renamedNote(outputs.renamed)}`);
      } catch (err) {
        if (isAbortError(err)) {
          setStopped({ cancelled: true, written });
          notify(`Cancelled: ${written.length} of ${total} images written to ${folder}.`);
          return;
        }
        if (written.length > 0) setStopped({ cancelled: false, written });
        throw err;
      } finally {
        controller.current = null;
        setProgress(null);
        void source.pdf.destroy().catch(() => {});
      }
    });

  const stem = file ? stemOf(file) : "";
  return (
    <ToolPanel title="PDF → Images">
      <PickPathRow
        path={file}
        running={running}
        onPicked={(path) => {
          setFile(path);
          setFolder(dirName(path));
        }}
      />
      {file && (
        <>
          <SettingRow label="Resolution">
            <SegmentedControl value={dpi} options={resolutions} onChange={setDpi} />
          </SettingRow>
          <SettingRow label="Format">
            <SegmentedControl value={format} options={imageFormats} onChange={setFormat} />
          </SettingRow>
          <PagesRow value={pages} onChange={setPages} />
          <OutputFolderRow folder={folder} disabled={running} onChange={setFolder} />
          <ToolFooter
            hint={progress ?? `Files are named ${stem}_p001.${format}…`}
            cancel={running ? () => controller.current?.abort() : undefined}
            primary={{ label: running ? "Converting…" : "Convert", disabled: !folder, busy: running, onClick: () => void convert() }}
          />
          {stopped && !running && <WrittenList {...stopped} />}
        </>
      )}
    </ToolPanel>
  );
}

/** The files a stopped run wrote, so the user knows which are there. */
export function WrittenList({ cancelled, written, noun = "image" }: StoppedRun & { noun?: string }) {
  return (
    <div className="tool-written">
      <div className="tool-copy text-muted">
        {written.length === 0
          ? `No ${noun} was written before the ${cancelled ? "cancel" : "failure"}.`
          : `Written before the ${cancelled ? "cancel" : "failure"}:`}
      </div>
      {written.length > 0 && (
        <div className="file-list">
          {written.map((path) => (
            <div key={path} className="file-row">
              <span className="file-name" title={path}>
                {baseName(path)}
              </span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
