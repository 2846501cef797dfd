import { useRef, useState } from "react";

import { isAbortError } from "../core/abort";
import { useDocs } from "../core/docsStore";
import { errorText, readFileBytes } from "../core/host";
import { loadSource } from "../core/loader";
import { parsePageRanges } from "../model/pageRanges";
import { baseName, dirName, joinPath, stemOf } from "../core/paths";
import { SegmentedControl, SettingRow } from "../ui";
import { pickFile } from "./dialogs";
import { OutputFolderRow } from "./OutputFolderRow";
import { keepOffInputs, renamedNote } from "./outputGuard";
import type { PageImageFormat } from "./pageImages";
import { pageImageName, renderPagesToImages } from "./pageImages";
import { ToolFooter, ToolPanel } from "./ToolPanel";
import { useToolRun } from "./useToolRun";

const resolutions = [
  { value: 72, label: "72 dpi" },
  { value: 150, label: "150 dpi" },
  { value: 300, label: "300 dpi" },
] as const;

const formats = [
  { value: "png", label: "PNG" },
  { value: "jpg", label: "JPG" },
] as const;

/** Zero-based pages to convert: all for blank text, else the ranges in order, each page once. */
export function pagesToConvert(text: string, pageCount: number): number[] {
  if (text.trim() === "") return Array.from({ length: pageCount }, (_, i) => i);
  return [...new Set(parsePageRanges(text, pageCount).flat())];
}

interface StoppedRun {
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

  // Only the path is taken here: the file is read when the conversion runs.
  const choose = async () => {
    try {
      const path = await pickFile("PDF", ["pdf"]);
      if (!path) return;
      setFile(path);
      setFolder(dirName(path));
    } catch (err) {
      notify(errorText(err), "error");
    }
  };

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
        const outputs = await keepOffInputs([file], planned);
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
      <div className="row-gap tool-pick">
        <button type="button" className="btn btn-secondary" disabled={running} onClick={() => void choose()}>
          {file ? "Choose another PDF" : "Choose PDF"}
        </button>
        {file && (
          <span className="tool-file" title={file}>
            {baseName(file)}
          </span>
        )}
      </div>
      {file && (
        <>
          <SettingRow label="Resolution">
            <SegmentedControl value={dpi} options={resolutions} onChange={setDpi} />
          </SettingRow>
          <SettingRow label="Format">
            <SegmentedControl value={format} options={formats} onChange={setFormat} />
          </SettingRow>
          <SettingRow label="Pages" hint="Blank = all pages, or e.g. 1-3,5">
            <input
              className="text-input range-input"
              aria-label="Pages"
              placeholder="All pages"
              value={pages}
              onChange={(e) => setPages(e.target.value)}
            />
          </SettingRow>
          <OutputFolderRow folder={folder} disabled={running} onChange={setFolder} />
          <ToolFooter hint={progress ?? `Files are named ${stem}_p001.${format}…`}>
            {running && (
              <button type="button" className="btn btn-secondary" onClick={() => controller.current?.abort()}>
                Cancel
              </button>
            )}
            <button
              type="button"
              className="btn btn-primary"
              disabled={running || !folder}
              onClick={() => void convert()}
            >
              {running ? "Converting…" : "Convert"}
            </button>
          </ToolFooter>
          {stopped && !running && <WrittenList {...stopped} />}
        </>
      )}
    </ToolPanel>
  );
}

function WrittenList({ cancelled, written }: StoppedRun) {
  return (
    <div className="tool-written">
      <div className="tool-copy text-muted">
        {written.length === 0
          ? `No image was written before the ${cancelled ? "cancel" : "failure"}.`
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
