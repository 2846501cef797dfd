import { useRef, useState } from "react";

import { useDocs } from "../../core/docsStore";
import { errorText, listPdfsInDir } from "../../core/host";
import { baseName, dirName } from "../../core/paths";
import { Icon, ProgressBar, SegmentedControl, SettingRow } from "../../ui";
import type { BatchSettings, BatchStep, CollisionMode, FileStatus } from "../batch";
import {
  batchFinishedText,
  batchStatusText,
  batchSteps,
  defaultStep,
  outputName,
  runBatchFile,
  stepInfo,
  validateBatch,
} from "../batch";
import { compressStrengths } from "./CompressTool";
import { pickFiles, pickFolder } from "../dialogs";
import { RowButtons } from "../FileList";
import { OutputFolderRow } from "../OutputFolderRow";
import { RunClaims } from "../outputGuard";
import { imageFormats } from "../pagesToImages";
import { Pill } from "../Pill";
import { TextField } from "../TextField";
import { ToolFooter, ToolPanel } from "../ToolPanel";
import { useToolJob } from "../toolJobs";

const collisionModes = [
  { value: "rename", label: "Add (2)" },
  { value: "overwrite", label: "Replace" },
  { value: "skip", label: "Skip" },
] as const;

const rotations = [
  { value: 90, label: "90°" },
  { value: 180, label: "180°" },
  { value: 270, label: "270°" },
] as const;

const imageDpis = [
  { value: 72, label: "72 dpi" },
  { value: 150, label: "150" },
  { value: 300, label: "300" },
] as const;

function StepOptions({ step, running, onChange }: { step: BatchStep; running: boolean; onChange: (s: BatchStep) => void }) {
  switch (step.id) {
    case "compress":
      return <SegmentedControl value={step.preset} options={compressStrengths} onChange={(preset) => onChange({ ...step, preset })} />;
    case "rotate":
      return <SegmentedControl value={step.degrees} options={rotations} onChange={(degrees) => onChange({ ...step, degrees })} />;
    case "toImages":
      return (
        <>
          <SegmentedControl value={step.format} options={imageFormats} onChange={(format) => onChange({ ...step, format })} />
          <SegmentedControl value={step.dpi} options={imageDpis} onChange={(dpi) => onChange({ ...step, dpi })} />
        </>
      );
    case "ocr":
      return (
        <label className="check">
          <input
            type="checkbox"
            checked={step.skipText}
            disabled={running}
            onChange={(e) => onChange({ ...step, skipText: e.currentTarget.checked })}
          />{" "}
          Skip pages that already have text
        </label>
      );
    case "unlock":
    case "protect": {
      const placeholder = step.id === "unlock" ? "Password of the files" : "New password";
      return (
        <TextField
          masked
          label={placeholder}
          placeholder={placeholder}
          value={step.password}
          disabled={running}
          onChange={(password) => onChange({ ...step, password })}
        />
      );
    }
    default:
      return <span className="text-muted">{stepInfo(step.id).hint}</span>;
  }
}

export function BatchTool() {
  const { notify } = useDocs();
  const [files, setFiles] = useState<string[]>([]);
  const [recursive, setRecursive] = useState(false);
  const [steps, setSteps] = useState<BatchStep[]>([defaultStep("compress")]);
  const [folder, setFolder] = useState("");
  const [pattern, setPattern] = useState("{name}{suffix}");
  const [overwrite, setOverwrite] = useState<CollisionMode>("rename");
  const [statuses, setStatuses] = useState<ReadonlyMap<string, FileStatus>>(new Map());
  const [running, setRunning] = useState(false);
  useToolJob(running);
  const [finished, setFinished] = useState(0);
  const controller = useRef<AbortController | null>(null);

  const settings: BatchSettings = { actions: steps, outDir: folder, pattern, overwrite };
  const message = files.length === 0 ? "Add some PDFs." : validateBatch(settings);

  // Paths already listed are left out; the first new file's folder becomes
  // the output folder while none is chosen.
  const addPaths = (paths: readonly string[]) => {
    const fresh = paths.filter((p, i) => !files.includes(p) && paths.indexOf(p) === i);
    if (fresh.length === 0) return;
    setFiles((list) => [...list, ...fresh]);
    if (folder === "") setFolder(dirName(fresh[0]!));
  };

  const addFiles = async () => {
    try {
      addPaths(await pickFiles("PDF", ["pdf"]));
    } catch (err) {
      notify(errorText(err), "error");
    }
  };

  const addFolder = async () => {
    try {
      // Opens where the batch's files are going, a folder the user just worked in.
      const chosen = await pickFolder(folder === "" ? undefined : folder);
      if (!chosen) return;
      const found = await listPdfsInDir(chosen, recursive);
      if (found.length === 0) notify("No PDFs in that folder.");
      else addPaths(found);
    } catch (err) {
      notify(errorText(err), "error");
    }
  };

  const runBatch = async () => {
    if (message || running) return;
    // Changes made during the run count for the next one.
    const taken: BatchSettings = { ...settings, actions: [...steps] };
    const list = [...files];
    const signal = (controller.current = new AbortController()).signal;
    setRunning(true);
    setFinished(0);
    setStatuses(new Map(list.map((p) => [p, { state: "queued" }])));
    const show = (path: string, status: FileStatus) => setStatuses((m) => new Map(m).set(path, status));
    let done = 0;
    let failed = 0;
    let cancelled = 0;
    let claims: RunClaims;
    try {
      claims = await RunClaims.forInputs(list);
    } catch (err) {
      controller.current = null;
      setRunning(false);
      setStatuses(new Map());
      notify(`Couldn't start the batch: ${errorText(err)}`, "error");
      return;
    }
    for (const path of list) {
      const result: FileStatus = signal.aborted
        ? { state: "cancelled" }
        : await runBatchFile(path, taken, claims, signal, (s) => show(path, s));
      show(path, result);
      if (result.state === "done") done += 1;
      if (result.state === "error") failed += 1;
      if (result.state === "cancelled") cancelled += 1;
      setFinished((n) => n + 1);
    }
    controller.current = null;
    setRunning(false);
    notify(batchFinishedText({ done, failed, cancelled }), failed > 0 ? "error" : "info");
  };

  const updateStep = (i: number, step: BatchStep) => setSteps((list) => list.map((s, j) => (j === i ? step : s)));
  const unused = batchSteps.filter((info) => !steps.some((s) => s.id === info.id));
  const example =
    files.length > 0
      ? `e.g. ${outputName(pattern, files[0]!, steps)}.pdf`
      : "{name} = original name, {suffix} = the steps' suffixes";
  const ready = `${files.length} file${files.length > 1 ? "s" : ""} ready`;

  return (
    <ToolPanel title="Batch" description="Run the same steps on many PDFs. Files are processed one at a time; originals are never changed.">
      {files.length === 0 ? (
        <div className="file-empty text-muted">No files yet.</div>
      ) : (
        <div className="file-list batch-files">
          {files.map((path) => {
            const status = statuses.get(path);
            const pill = status && batchStatusText(status);
            return (
              <div key={path} className="file-row">
                <span className="file-name" title={path}>
                  {baseName(path)}
                </span>
                {pill && (
                  <span className="batch-pill">
                    <Pill tone={pill.tone}>{pill.text}</Pill>
                  </span>
                )}
                {!running && (
                  <button
                    type="button"
                    className="mini-btn"
                    title="Remove"
                    aria-label="Remove"
                    onClick={() => setFiles((list) => list.filter((p) => p !== path))}
                  >
                    <Icon name="close" />
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
      <div className="row-gap batch-toolbar">
        <button type="button" className="btn btn-secondary" disabled={running} onClick={() => void addFiles()}>
          Add files
        </button>
        <button type="button" className="btn btn-secondary" disabled={running} onClick={() => void addFolder()}>
          Add folder
        </button>
        <label className="batch-check">
          <input type="checkbox" checked={recursive} onChange={(e) => setRecursive(e.target.checked)} />
          Include subfolders
        </label>
        {files.length > 0 && !running && (
          <button
            type="button"
            className="btn btn-secondary"
            onClick={() => {
              setFiles([]);
              setStatuses(new Map());
            }}
          >
            Clear
          </button>
        )}
      </div>

      <div className="section-title">Steps, in order</div>
      <div className="batch-steps">
        {steps.map((step, i) => (
          <div key={step.id} className="file-row batch-step">
            <span className="batch-step-name">{`${i + 1}. ${stepInfo(step.id).label}`}</span>
            <span className="row-gap batch-step-options">
              <StepOptions step={step} running={running} onChange={(s) => updateStep(i, s)} />
            </span>
            {!running && <RowButtons list={steps} index={i} removeLabel="Remove step" onChange={setSteps} />}
          </div>
        ))}
      </div>
      {!running && unused.length > 0 && (
        <div className="chip-row">
          {unused.map((info) => (
            <button
              key={info.id}
              type="button"
              className="chip"
              title={info.hint}
              onClick={() => setSteps((list) => [...list, defaultStep(info.id)])}
            >
              {`+ ${info.label}`}
            </button>
          ))}
        </div>
      )}

      <OutputFolderRow folder={folder === "" ? null : folder} disabled={running} onChange={setFolder} />
      <SettingRow label="File names" hint={example}>
        <TextField label="File names" value={pattern} disabled={running} onChange={setPattern} />
      </SettingRow>
      <SettingRow label="If a file already exists">
        <SegmentedControl value={overwrite} options={collisionModes} onChange={setOverwrite} />
      </SettingRow>
      {running && <ProgressBar value={files.length > 0 ? finished / files.length : 0} label={`${finished} of ${files.length}`} />}
      <ToolFooter
        hint={
          message ? <span className={files.length > 0 ? "text-danger" : "text-muted"}>{message}</span> : ready
        }
        cancel={running ? () => controller.current?.abort() : undefined}
        primary={running ? undefined : { label: "Run batch", disabled: message !== null, onClick: () => void runBatch() }}
      />
    </ToolPanel>
  );
}
