// Batch processing: one ordered list of steps run on many PDFs, one file
// after another, into one output folder. No listed file is ever written: an
// output that would land on any input of the run, or on what the run wrote
// for an earlier file, gets a free name instead (see outputGuard).

import type { PDFDocumentProxy } from "pdfjs-dist";

import { isAbortError, throwIfAborted } from "../core/abort";
import { buildFromJob, countPages, isEncrypted } from "../core/saving/exportClient";
import { buildWithRepair } from "../core/saving/sourceRepair";
import type { ExportSource } from "../model/exportMessages";
import type { PageRef } from "../model/model";
import {
  compressPdf,
  errorText,
  grayscalePdf,
  protectPdf,
  readFileBytes,
  repairPdf,
  unlockPdf,
  writeFileBytes,
} from "../core/host";
import type { CompressPreset } from "../core/host";
import { makeSearchablePdf } from "../core/ocr";
import { newPasswordProblem } from "../core/passwords";
import { baseName, joinPath, stemOf } from "../core/paths";
import { openPdfForReading, pdfToText } from "../convert/convertPdf";
import type { PageImageFormat } from "./pagesToImages";
import { pageImageName, renderPagesToImages } from "./pagesToImages";
import type { RunClaims } from "./outputGuard";

export type BatchStep =
  | { id: "unlock"; password: string }
  | { id: "compress"; preset: CompressPreset }
  | { id: "grayscale" }
  | { id: "rotate"; degrees: 90 | 180 | 270 }
  | { id: "flatten" }
  | { id: "ocr"; skipText: boolean }
  | { id: "toImages"; format: PageImageFormat; dpi: 72 | 150 | 300 }
  | { id: "toText" }
  | { id: "protect"; password: string };

export type BatchStepId = BatchStep["id"];

export interface BatchStepInfo {
  id: BatchStepId;
  label: string;
  suffix: string;
  writesPdf: boolean;
  hint: string;
}

/** The steps in their fixed order, which is also the order of the add chips. */
export const batchSteps: readonly BatchStepInfo[] = [
  { id: "unlock", label: "Unlock", suffix: "_unlocked", writesPdf: true, hint: "Opens protected files with this password" },
  { id: "compress", label: "Compress", suffix: "_compressed", writesPdf: true, hint: "Shrinks images" },
  { id: "grayscale", label: "Grayscale", suffix: "_gray", writesPdf: true, hint: "Colors and photos to shades of gray" },
  { id: "rotate", label: "Rotate all pages", suffix: "_rotated", writesPdf: true, hint: "Clockwise" },
  { id: "flatten", label: "Flatten forms", suffix: "_flat", writesPdf: true, hint: "Bakes form fields into the page" },
  { id: "ocr", label: "OCR", suffix: "_ocr", writesPdf: true, hint: "Adds searchable text to scanned pages" },
  { id: "toImages", label: "To images", suffix: "", writesPdf: false, hint: "One image per page" },
  { id: "toText", label: "To text", suffix: "", writesPdf: false, hint: "A .txt next to each output" },
  { id: "protect", label: "Protect", suffix: "_protected", writesPdf: true, hint: "AES-256 password" },
];

export function stepInfo(id: BatchStepId): BatchStepInfo {
  return batchSteps.find((s) => s.id === id)!;
}

export function defaultStep(id: BatchStepId): BatchStep {
  switch (id) {
    case "unlock":
    case "protect":
      return { id, password: "" };
    case "compress":
      return { id, preset: "medium" };
    case "rotate":
      return { id, degrees: 90 };
    case "toImages":
      return { id, format: "png", dpi: 150 };
    case "ocr":
      return { id, skipText: true };
    default:
      return { id };
  }
}

export type CollisionMode = "rename" | "overwrite" | "skip";

export interface BatchSettings {
  actions: readonly BatchStep[];
  outDir: string;
  pattern: string;
  overwrite: CollisionMode;
}

export type FileStatus =
  | { state: "queued" }
  | { state: "running"; step: string; detail?: string }
  | { state: "done"; outputs: string[]; /** What went wrong on the way, while the file was still written. */ note?: string }
  | { state: "skipped"; reason: string }
  | { state: "cancelled" }
  | { state: "error"; message: string };

export function stepSuffixes(steps: readonly BatchStep[]): string {
  return steps.map((s) => stepInfo(s.id).suffix).join("");
}

/** The output's base name, without extension, safe as a file name anywhere. */
export function outputName(pattern: string, sourcePath: string, steps: readonly BatchStep[]): string {
  const stem = stemOf(sourcePath);
  const name = pattern
    .replaceAll("{name}", stem)
    .replaceAll("{suffix}", stepSuffixes(steps))
    // eslint-disable-next-line no-control-regex
    .replace(/[<>:"/\\|?*\u0000-\u001f]/g, "_")
    .trim()
    .replace(/\.+$/, "");
  return name === "" ? stem : name;
}

/** The first problem that stops a run, or null. */
export function validateBatch(settings: BatchSettings): string | null {
  const ids = settings.actions.map((s) => s.id);
  if (ids.length === 0) return "Add at least one step.";
  if (settings.outDir === "") return "Choose an output folder.";
  if (!settings.pattern.includes("{name}")) return "The file name needs {name}, or every file would get the same name.";
  const protect = ids.indexOf("protect");
  if (protect >= 0 && protect !== ids.length - 1) return "Protect has to be the last step.";
  const protectStep = settings.actions[protect];
  if (protectStep?.id === "protect" && protectStep.password === "") return "Enter a password for Protect.";
  if (protectStep?.id === "protect") {
    const problem = newPasswordProblem(protectStep.password);
    if (problem) return problem;
  }
  const unlock = ids.indexOf("unlock");
  if (unlock > 0) return "Unlock has to be the first step.";
  if (new Set(ids).size !== ids.length) return "Each step can only be used once.";
  return null;
}

/**
 * A base name whose paths are neither an input of the run, nor an output the
 * run wrote earlier, nor (unless the mode replaces them) existing files; null
 * when the file is to be skipped. One identity query per try tells both
 * whether a path exists and whether it is the run's own, links and ".."
 * resolved.
 */
export async function resolveOutputName(
  base: string,
  pathsFor: (base: string) => string[],
  mode: CollisionMode,
  claims: RunClaims,
): Promise<string | null> {
  const first = await claims.check(pathsFor(base));
  if (!first.claimed && !first.exists) return base;
  if (mode === "skip") return null;
  if (mode === "overwrite" && !first.claimed) return base;
  for (let k = 2; k <= 999; k++) {
    const candidate = `${base} (${k})`;
    const { claimed, exists } = await claims.check(pathsFor(candidate));
    if (!claimed && !exists) return candidate;
  }
  throw new Error("Couldn't find a free file name in the output folder.");
}

// Rotating and flattening are the editor's own save of every page: the same
// build, so a file the editor saves is one a batch saves, and a file the
// build's reader can't take is repaired by the host as a save repairs it.
async function buildAll(bytes: Uint8Array, name: string, rotation: PageRef["rotation"], flattenForms: boolean): Promise<Uint8Array> {
  let source: ExportSource = { id: "s", name, bytes };
  let count: number;
  try {
    count = await countPages(bytes, name);
  } catch {
    try {
      const fixed = await repairPdf(bytes);
      count = await countPages(fixed, name);
      source = { ...source, bytes: fixed, repaired: true };
    } catch {
      throw new Error("Couldn't read the PDF: it has no readable page tree.");
    }
  }
  const pages: PageRef[] = Array.from({ length: count }, (_, i) => ({ kind: "src", key: `p${i}`, srcId: "s", srcIndex: i, rotation }));
  return buildWithRepair({ sources: [source], pages, flattenForms }, buildFromJob, repairPdf);
}

export function rotateAllPages(bytes: Uint8Array, by: 90 | 180 | 270, name = "file.pdf"): Promise<Uint8Array> {
  return buildAll(bytes, name, by, false);
}

export async function flattenFormFields(bytes: Uint8Array, name = "file.pdf"): Promise<Uint8Array> {
  try {
    return await buildAll(bytes, name, 0, true);
  } catch (err) {
    throw new Error(`Couldn't flatten the form fields: ${errorText(err)}`);
  }
}

/** The current bytes opened by the renderer for one step, destroyed afterwards, also on failure. */
async function withReader(bytes: Uint8Array, use: (doc: PDFDocumentProxy) => Promise<void>): Promise<void> {
  const doc = await openPdfForReading(bytes);
  try {
    await use(doc);
  } finally {
    void doc.destroy().catch(() => {});
  }
}

type RunningStatus = Extract<FileStatus, { state: "running" }>;

/**
 * Runs every step on one file; the file's final status. `claims` holds the
 * run's inputs and earlier outputs, and takes this file's outputs.
 */
export async function runBatchFile(
  path: string,
  settings: BatchSettings,
  claims: RunClaims,
  signal: AbortSignal,
  onStatus: (status: RunningStatus) => void,
): Promise<FileStatus> {
  const steps = settings.actions;
  const folder = settings.outDir;
  const detail = (step: string) => (n: number, total: number) =>
    onStatus({ state: "running", step, detail: `page ${n} of ${total}` });
  try {
    onStatus({ state: "running", step: "Reading" });
    let bytes = await readFileBytes(path);
    if (await isEncrypted(bytes)) {
      const unlock = steps.find((s) => s.id === "unlock");
      try {
        bytes = await unlockPdf(bytes, unlock?.password ?? "");
      } catch {
        throw new Error(
          unlock ? "Unlock: that password didn't open this file." : "Password-protected. Add an Unlock step with its password.",
        );
      }
    }
    throwIfAborted(signal);

    const base = outputName(settings.pattern, path, steps);
    const toImages = steps.find((s) => s.id === "toImages");
    const writesPdf = steps.some((s) => stepInfo(s.id).writesPdf);
    const wantsText = steps.some((s) => s.id === "toText");
    const pageCount = toImages ? await countPages(bytes, baseName(path)) : 0;
    const imagePaths = (b: string) =>
      toImages ? Array.from({ length: pageCount }, (_, i) => joinPath(folder, pageImageName(b, i, toImages.format))) : [];
    const kinds = [
      { wanted: writesPdf, pathsFor: (b: string) => [joinPath(folder, `${b}.pdf`)] },
      { wanted: wantsText, pathsFor: (b: string) => [joinPath(folder, `${b}.txt`)] },
      { wanted: toImages !== undefined, pathsFor: imagePaths },
    ];
    const resolved: string[][] = [];
    for (const kind of kinds) {
      if (!kind.wanted) {
        resolved.push([]);
        continue;
      }
      const free = await resolveOutputName(base, kind.pathsFor, settings.overwrite, claims);
      if (free === null) return { state: "skipped", reason: "Output already exists" };
      resolved.push(kind.pathsFor(free));
    }
    const [pdfPaths, textPaths, images] = resolved as [string[], string[], string[]];
    // Held by path at once, so a later file of the run never picks them even
    // when this one fails half-way.
    await claims.add(resolved.flat());

    const outputs: string[] = [];
    const notes: string[] = [];
    for (const step of steps) {
      throwIfAborted(signal);
      const label = stepInfo(step.id).label;
      if (step.id !== "unlock") onStatus({ state: "running", step: label });
      switch (step.id) {
        case "unlock":
          break;
        case "compress":
          bytes = await compressPdf(bytes, step.preset);
          break;
        case "grayscale":
          bytes = await grayscalePdf(bytes);
          break;
        case "rotate":
          bytes = await rotateAllPages(bytes, step.degrees, baseName(path));
          break;
        case "flatten":
          bytes = await flattenFormFields(bytes, baseName(path));
          break;
        case "ocr": {
          const progress = detail(label);
          const read = await makeSearchablePdf(bytes, { skipText: step.skipText, signal, onProgress: (p) => progress(p.n, p.total) });
          bytes = read.bytes;
          notes.push(...read.failed.map((f) => `page ${f.page + 1} not recognized (${f.message})`));
          break;
        }
        case "protect":
          // The owner password is the host's own random one, told to no one.
          bytes = await protectPdf(bytes, step.password, "", { print: true, copy: true, modify: true });
          break;
        case "toText":
          await withReader(bytes, async (doc) => {
            const text = await pdfToText(doc, { signal, onProgress: detail(label) });
            await writeFileBytes(textPaths[0]!, new TextEncoder().encode(text));
            outputs.push(textPaths[0]!);
          });
          break;
        case "toImages":
          await withReader(bytes, async (doc) => {
            const indices = Array.from({ length: pageCount }, (_, i) => i);
            const options = { dpi: step.dpi, format: step.format, pathFor: (i: number) => images[i]!, signal, onProgress: detail(label) };
            outputs.push(...(await renderPagesToImages(doc, indices, options)));
          });
          break;
      }
    }
    throwIfAborted(signal);
    if (writesPdf) {
      onStatus({ state: "running", step: "Saving" });
      // Written only after the last step, so a failed file leaves no partial PDF.
      await writeFileBytes(pdfPaths[0]!, bytes);
      outputs.unshift(pdfPaths[0]!);
    }
    // The written files are new ones (written by rename), so their identities are taken again.
    await claims.add(outputs);
    return notes.length > 0 ? { state: "done", outputs, note: notes.join("; ") } : { state: "done", outputs };
  } catch (err) {
    if (isAbortError(err)) return { state: "cancelled" };
    return { state: "error", message: errorText(err) };
  }
}

export interface BatchSummary {
  done: number;
  failed: number;
  /** Files the run's Cancel stopped or never reached. */
  cancelled?: number;
}

/** The toast at the end of a run; an error toast when anything failed. */
export function batchFinishedText({ done, failed, cancelled = 0 }: BatchSummary): string {
  const parts = [`${done} done`];
  if (failed > 0) parts.push(`${failed} failed`);
  if (cancelled > 0) parts.push(`${cancelled} cancelled`);
  return `Batch finished: ${parts.join(", ")}.`;
}

export function batchStatusText(status: FileStatus): { tone: "muted" | "warning" | "success" | "danger"; text: string } {
  switch (status.state) {
    case "queued":
      return { tone: "muted", text: "Queued" };
    case "running":
      return { tone: "warning", text: status.detail ? `${status.step} · ${status.detail}` : status.step };
    case "done": {
      const text = status.outputs.length > 1 ? `Done · ${status.outputs.length} files` : "Done";
      return status.note ? { tone: "warning", text: `${text} · ${status.note}` } : { tone: "success", text };
    }
    case "skipped":
      return { tone: "muted", text: `Skipped · ${status.reason}` };
    case "cancelled":
      return { tone: "muted", text: "Cancelled" };
    case "error":
      return { tone: "danger", text: status.message };
  }
}
