// The page's side of the PDF build worker: one module worker, started on
// first use, with replies matched to callers by request id. A crashed worker
// fails everything that was waiting on it and is replaced on the next call.

import { throwIfAborted } from "./abort";
import { withTimeLimit } from "./timeLimit";
import type { ExportErrorInfo, ExportFile, ExportJob, ExportReply, ExportRequestBody } from "../model/exportMessages";
import type { FontLook } from "../model/fontLook";

export type WorkerFactory = () => Worker;

interface Pending {
  resolve: (result: unknown) => void;
  reject: (err: Error) => void;
  onProgress?: (done: number) => void;
}

// The worker's script is bundled on its own under /assets/; looked up by
// glob so the page still builds while the worker module is absent.
const workerUrls = import.meta.glob<string>("../worker/export.worker.ts", {
  query: "?worker&url",
  import: "default",
  eager: true,
});

function defaultFactory(): Worker {
  const url = Object.values(workerUrls)[0];
  if (!url) throw new Error("The PDF build worker isn't part of this build.");
  return new Worker(url, { type: "module", name: "export" });
}

let factory: WorkerFactory = defaultFactory;
let worker: Worker | null = null;
// Never reset, also not when the worker is replaced, so a late reply of a
// dead worker can never match a newer request.
let requestCounter = 0;
export const pendingExportCalls = new Map<number, Pending>();

/** Replaces how the worker is made (tests hand in a fake); drops the current one. */
export function setExportWorkerFactory(next: WorkerFactory | null): void {
  if (worker) worker.terminate();
  worker = null;
  factory = next ?? defaultFactory;
}

function errorFromReply(info: ExportErrorInfo): Error {
  const err = new Error(typeof info.message === "string" ? info.message : String(info.message));
  err.name = typeof info.name === "string" && info.name ? info.name : "Error";
  if (Array.isArray(info.sources)) (err as Error & { sources?: string[] }).sources = info.sources.filter((s) => typeof s === "string");
  return err;
}

function onReply(this: Worker, ev: MessageEvent<ExportReply>): void {
  // A reply from a worker that has since been replaced is not ours to settle.
  if (this !== worker) return;
  const reply = ev.data;
  if (!reply || typeof reply !== "object") return;
  const pending = pendingExportCalls.get(reply.id);
  if (!pending) return;
  if (reply.progress !== undefined && reply.result === undefined && !reply.error) {
    pending.onProgress?.(reply.progress);
    return;
  }
  pendingExportCalls.delete(reply.id);
  if (reply.error) pending.reject(errorFromReply(reply.error));
  else pending.resolve(reply.result);
}

/**
 * Ends the current worker and fails every call waiting on it with `reason`;
 * the next call starts a new one. For a worker that stopped answering: its
 * one thread is taken, so whatever waits behind it would never be answered.
 */
export function endExportWorker(reason: string): void {
  if (!worker) return;
  const waiting = [...pendingExportCalls.values()];
  pendingExportCalls.clear();
  worker.terminate();
  worker = null;
  for (const p of waiting) p.reject(new Error(reason));
}

function onCrash(this: Worker, ev: Event): void {
  if (this !== worker) return;
  // A script that fails to load gives a plain event without a message.
  const message = "message" in ev ? (ev as ErrorEvent).message : "";
  endExportWorker(typeof message === "string" && message ? message : "Export worker crashed");
}

export function exportWorker(): Worker {
  if (worker) return worker;
  const w = factory();
  w.addEventListener("message", onReply as (ev: MessageEvent) => void);
  w.addEventListener("error", onCrash);
  // A message that can't be deserialised leaves its caller waiting forever
  // otherwise; treat it like a crash.
  w.addEventListener("messageerror", onCrash);
  worker = w;
  return w;
}

/** `onProgress` hears the worker's words that the request is still under way. */
export function callExportWorker<T = unknown>(request: ExportRequestBody, onProgress?: (done: number) => void): Promise<T> {
  let w: Worker;
  try {
    w = exportWorker();
  } catch (e) {
    return Promise.reject(e instanceof Error ? e : new Error(String(e)));
  }
  requestCounter += 1;
  const id = requestCounter;
  return new Promise<T>((resolve, reject) => {
    pendingExportCalls.set(id, { resolve: resolve as (r: unknown) => void, reject, ...(onProgress ? { onProgress } : {}) });
    try {
      // No transfer list: the caller keeps its own byte arrays intact.
      w.postMessage({ ...request, id });
    } catch (e) {
      pendingExportCalls.delete(id);
      reject(e instanceof Error ? e : new Error(String(e)));
    }
  });
}

export function buildFromJob(job: ExportJob, onProgress?: (done: number) => void): Promise<Uint8Array> {
  return callExportWorker<Uint8Array>({ op: "build", job }, onProgress);
}

/** How long a merge, or one step of a split, may go without an answer. */
export const stuckAfterMs = 60_000;

// The worker has one thread: a call that never answers would hold every later
// save, merge and split behind it, so past the limit the worker is ended (and
// the next call starts a new one), as a stuck save does.
function callWatched<T>(request: ExportRequestBody, what: string): Promise<T> {
  const message = `${what} stuck (no response after ${stuckAfterMs / 1000}s)`;
  return withTimeLimit(callExportWorker<T>(request), stuckAfterMs, message, () => endExportWorker(message));
}

export function mergeFiles(files: ExportFile[]): Promise<Uint8Array> {
  return callWatched<Uint8Array>({ op: "merge", files }, "Merge");
}

export function splitFile(bytes: Uint8Array, name: string, groups: number[][]): Promise<Uint8Array[]> {
  return callWatched<Uint8Array[]>({ op: "split", bytes, name, groups }, "Split");
}

/**
 * Splits with the source read once in the worker, building the parts one by
 * one: each is handed to `onPart` as it comes (the next is built meanwhile),
 * and a cancel stops between parts, so the parts handed over stay the only
 * ones written.
 */
export async function splitFileInParts(
  bytes: Uint8Array,
  name: string,
  groups: readonly number[][],
  onPart: (k: number, part: Uint8Array) => Promise<void>,
  signal?: AbortSignal,
): Promise<void> {
  throwIfAborted(signal);
  const { handle } = await callWatched<{ handle: number; pages: number }>({ op: "splitOpen", bytes, name }, "Split");
  const build = (k: number) => callWatched<Uint8Array>({ op: "splitPart", handle, group: [...groups[k]!] }, "Split");
  let next: Promise<Uint8Array> | null = null;
  try {
    if (groups.length > 0) next = build(0);
    for (let k = 0; k < groups.length; k++) {
      const part = await next!;
      next = k + 1 < groups.length ? build(k + 1) : null;
      throwIfAborted(signal);
      await onPart(k, part);
    }
  } finally {
    // A part still being built when the run stops is of no interest.
    next?.catch(() => {});
    void callExportWorker({ op: "splitClose", handle }).catch(() => {});
  }
}

/** What a source page's font of that name says of its look (descriptor, program); null when unknown. */
export function fontLookOf(bytes: Uint8Array, page: number, font: string): Promise<FontLook | null> {
  return callExportWorker<FontLook | null>({ op: "fontLook", bytes, page, font });
}

export function countPages(bytes: Uint8Array, name: string): Promise<number> {
  return callExportWorker<number>({ op: "count", bytes, name });
}

export function isEncrypted(bytes: Uint8Array): Promise<boolean> {
  return callExportWorker<boolean>({ op: "encrypted", bytes });
}

/** The file without an encryption that leaves its pages plain (only its attachments guarded); else null. */
export function withoutPlainEncryption(bytes: Uint8Array): Promise<Uint8Array | null> {
  return callExportWorker<Uint8Array | null>({ op: "plainCopy", bytes });
}
