import { useEffect, useMemo, useRef, useState } from "react";

import { isAbortError, throwIfAborted } from "../../core/abort";
import { useDocs } from "../../core/docsStore";
import { closeSplitAhead, openSplitAhead, splitFileInParts, startSplitWorkers } from "../../core/saving/exportClient";
import { errorText, writeNewFiles } from "../../core/host";
import { parsePageRanges } from "../../model/pageRanges";
import { baseName, dirName, joinPath, stemOf } from "../../core/paths";
import { SegmentedControl, SettingRow } from "../../ui";
import { OutputFolderRow } from "../OutputFolderRow";
import { nameAround, renamedNote } from "../outputGuard";
import { PickPdfRow } from "../PickPdfRow";
import { WrittenList, type StoppedRun } from "./PdfToImagesTool";
import { splitEvery } from "../splitEvery";
import { ToolFooter, ToolPanel } from "../ToolPanel";
import { usePickPdf } from "../usePickPdf";
import { useToolJob } from "../toolJobs";

export type SplitMode = "every" | "ranges" | "each";

const modes = [
  { value: "every", label: "Every N pages" },
  { value: "ranges", label: "Custom ranges" },
  { value: "each", label: "One file per page" },
] as const;

/** The page groups of a split, or the text saying why there are none. */
export function splitGroups(
  mode: SplitMode,
  perFile: string,
  ranges: string,
  pageCount: number,
): { groups: number[][] } | { error: string } {
  try {
    if (mode === "every") return { groups: splitEvery(perFile === "" ? NaN : parseInt(perFile, 10), pageCount) };
    if (mode === "each") return { groups: splitEvery(1, pageCount) };
    return { groups: parsePageRanges(ranges, pageCount) };
  } catch (err) {
    return { error: errorText(err) };
  }
}

// A batch of parts is written once it holds this many, or once its first
// part has waited this long.
const batchParts = 64;
const batchMs = 250;
// Parts come faster than anyone reads their number: the count is shown
// anew at most this often, not drawn again for every part.
const progressEveryMs = 100;

interface Throttled {
  show(text: string): void;
  cancel(): void;
}

// Shows a text at once when the last was shown long enough ago; else the
// latest is shown once that time is up, so the count never stays behind.
function throttled(set: (text: string) => void, everyMs: number): Throttled {
  let shownAt = performance.now();
  let latest: string | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const flush = () => {
    timer = undefined;
    if (latest === null) return;
    shownAt = performance.now();
    set(latest);
    latest = null;
  };
  return {
    show(text) {
      latest = text;
      const wait = everyMs - (performance.now() - shownAt);
      if (wait <= 0) flush();
      else timer ??= setTimeout(flush, wait);
    },
    cancel() {
      clearTimeout(timer);
      latest = null;
    },
  };
}

export function SplitTool() {
  const { notify } = useDocs();
  const { file, pick } = usePickPdf();
  const [mode, setMode] = useState<SplitMode>("every");
  const [perFile, setPerFile] = useState("2");
  const [ranges, setRanges] = useState("1-3,5,7-9");
  const [folder, setFolder] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  // "Part n of total" while it runs; kept with the panel's state.
  const [progress, setProgress] = useState<string | null>(null);
  const [stopped, setStopped] = useState<StoppedRun | null>(null);
  const controller = useRef<AbortController | null>(null);
  useToolJob(running);
  // What the last split wrote, for a user who comes back after the notice went.
  const [wrote, setWrote] = useState<string | null>(null);

  const grouping = useMemo(
    () => (file ? splitGroups(mode, perFile, ranges, file.pages) : null),
    [file, mode, perFile, ranges],
  );
  const stem = file ? stemOf(file.path) : "";
  // The workers' scripts load while the split is set up (a file is chosen,
  // the pages per file set), not after Split.
  useEffect(() => startSplitWorkers(), []);
  // The chosen file is read in them meanwhile, not after Split.
  useEffect(() => {
    if (!file) return;
    openSplitAhead(file.bytes, baseName(file.path));
    return () => closeSplitAhead();
  }, [file]);

  const choose = async () => {
    const picked = await pick();
    if (picked) setFolder(dirName(picked.path));
  };

  const split = async () => {
    if (!file || !folder || !grouping || !("groups" in grouping)) return;
    const { groups } = grouping;
    const signal = (controller.current = new AbortController()).signal;
    setRunning(true);
    setStopped(null);
    setWrote(null);
    const total = groups.length;
    const written: string[] = [];
    let progress: Throttled | null = null;
    try {
      const planned = groups.map((_, k) => joinPath(folder, `${stem}_part${k + 1}.pdf`));
      const outputs = await nameAround([file.path], planned);
      // Parts go to disk in batches, one flush for each batch instead of two
      // for every part; a part still waiting when the run stops is not
      // written. A batch is written while the next parts are built, one
      // batch at a time.
      let batch: { name: string; bytes: Uint8Array }[] = [];
      let batchStarted = 0;
      let writing: Promise<void> = Promise.resolve();
      const writeBatch = async () => {
        // The batch before fails the run here, before more is written.
        await writing;
        throwIfAborted(signal);
        const files = batch;
        batch = [];
        if (files.length === 0) return;
        writing = writeNewFiles(folder, files).then(({ placed, error }) => {
          written.push(...placed);
          if (error !== null) throw new Error(error);
        });
        // Read by the next batch or the end of the run.
        writing.catch(() => {});
      };
      setProgress(`Part 1 of ${total}…`);
      progress = throttled(setProgress, progressEveryMs);
      try {
        await splitFileInParts(
          file.bytes,
          baseName(file.path),
          groups,
          async (k, part) => {
            if (batch.length === 0) batchStarted = performance.now();
            batch.push({ name: baseName(outputs.paths[k]!), bytes: part });
            if (batch.length >= batchParts || performance.now() - batchStarted >= batchMs) await writeBatch();
            if (k + 1 < total) progress!.show(`Part ${k + 2} of ${total}…`);
          },
          signal,
        );
        await writeBatch();
      } finally {
        // A batch on its way to disk when the run stops still counts as written.
        await writing.catch(() => {});
      }
      await writing;
      const n = written.length;
      const text = `Wrote ${n} ${n === 1 ? "file" : "files"} to ${folder}${renamedNote(outputs.renamed)}`;
      setWrote(text);
      notify(text);
    } catch (err) {
      if (isAbortError(err)) {
        setStopped({ cancelled: true, written });
        notify(`Cancelled: ${written.length} of ${total} files written to ${folder}.`);
        return;
      }
      if (written.length > 0) setStopped({ cancelled: false, written });
      notify(`Couldn't split: ${errorText(err)}`, "error");
    } finally {
      controller.current = null;
      progress?.cancel();
      setProgress(null);
      setRunning(false);
    }
  };

  const footer =
    grouping === null ? undefined : "error" in grouping ? (
      <span className="text-danger">{grouping.error}</span>
    ) : (
      `Creates ${grouping.groups.length} ${grouping.groups.length === 1 ? "file" : "files"}: ${stem}_part1.pdf…`
    );

  return (
    <ToolPanel title="Split a PDF">
      <PickPdfRow file={file} running={running} onPick={() => void choose()} />
      {file && (
        <>
          <SettingRow label="Mode">
            <SegmentedControl value={mode} options={modes} onChange={setMode} />
          </SettingRow>
          {mode === "every" && (
            <SettingRow label="Pages per file">
              <input
                className="text-input num-input"
                aria-label="Pages per file"
                value={perFile}
                onChange={(e) => setPerFile(e.target.value.replace(/[^0-9]/g, ""))}
              />
            </SettingRow>
          )}
          {mode === "ranges" && (
            <SettingRow label="Ranges" hint="One file per range, e.g. 1-3,5,7-9 (open ends like 8- work).">
              <input
                className="text-input range-input"
                aria-label="Ranges"
                value={ranges}
                onChange={(e) => setRanges(e.target.value)}
              />
            </SettingRow>
          )}
          <OutputFolderRow folder={folder} disabled={running} onChange={setFolder} />
          <ToolFooter
            hint={progress ?? footer}
            cancel={running ? () => controller.current?.abort() : undefined}
            primary={{
              label: running ? "Splitting…" : "Split",
              disabled: !folder || !grouping || "error" in grouping,
              busy: running,
              onClick: () => void split(),
            }}
          />
          {stopped && !running && <WrittenList {...stopped} noun="file" />}
          {wrote && !running && (
            <div className="tool-result">
              <span className="tool-result-saved">{wrote}</span>
            </div>
          )}
        </>
      )}
    </ToolPanel>
  );
}
