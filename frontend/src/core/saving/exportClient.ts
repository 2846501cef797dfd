// The page's side of the PDF build worker: one module worker, started on
// first use, with replies matched to callers by request id, and helpers a
// split builds its parts in beside it. A crashed worker fails everything that
// was waiting on it and is replaced on the next call.

import { throwIfAborted } from "../abort";
import { withTimeLimit } from "../timeLimit";
import type { ExportErrorInfo, ExportFile, ExportJob, ExportReply, ExportRequestBody } from "../../model/exportMessages";
import type { FontLook } from "../../model/text/fontLook";
import { mayBeEncrypted } from "../../model/pdfSyntax";

export type WorkerFactory = () => Worker;

interface Pending {
  resolve: (result: unknown) => void;
  reject: (err: Error) => void;
  onProgress?: (done: number) => void;
}

// The worker's script is bundled on its own under /assets/; looked up by
// glob so the page still builds while the worker module is absent.
const workerUrls = import.meta.glob<string>("../../worker/export.worker.ts", {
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

// One worker and the calls waiting on it. The main one does every request;
// a split also builds its parts in helpers of its own.
interface Slot {
  worker: Worker | null;
  pending: Map<number, Pending>;
}

// Never reset, also not when a worker is replaced, so a late reply of a
// dead worker can never match a newer request.
let requestCounter = 0;
export const pendingExportCalls = new Map<number, Pending>();
const main: Slot = { worker: null, pending: pendingExportCalls };
const splitHelpers: Slot[] = [];
// What the split's workers read ahead of a split (see openSplitAhead).
let openedAhead: OpenedAhead[] = [];

/** Replaces how the worker is made (tests hand in a fake); drops the current ones. */
export function setExportWorkerFactory(next: WorkerFactory | null): void {
  openedAhead = [];
  for (const slot of [main, ...splitHelpers]) {
    slot.worker?.terminate();
    slot.worker = null;
  }
  splitHelpers.length = 0;
  factory = next ?? defaultFactory;
}

function errorFromReply(info: ExportErrorInfo): Error {
  const err = new Error(typeof info.message === "string" ? info.message : String(info.message));
  err.name = typeof info.name === "string" && info.name ? info.name : "Error";
  if (Array.isArray(info.sources)) (err as Error & { sources?: string[] }).sources = info.sources.filter((s) => typeof s === "string");
  return err;
}

/** Ends the slot's worker and fails every call waiting on it with `reason`. */
function endSlot(slot: Slot, reason: string): void {
  if (!slot.worker) return;
  const waiting = [...slot.pending.values()];
  slot.pending.clear();
  slot.worker.terminate();
  slot.worker = null;
  for (const p of waiting) p.reject(new Error(reason));
}

/**
 * Ends the current worker and fails every call waiting on it with `reason`;
 * the next call starts a new one. For a worker that stopped answering: its
 * one thread is taken, so whatever waits behind it would never be answered.
 */
export function endExportWorker(reason: string): void {
  endSlot(main, reason);
}

function slotWorker(slot: Slot): Worker {
  if (slot.worker) return slot.worker;
  const w = factory();
  w.addEventListener("message", (ev: MessageEvent<ExportReply>) => {
    // A reply from a worker that has since been replaced is not ours to settle.
    if (slot.worker !== w) return;
    const reply = ev.data;
    if (!reply || typeof reply !== "object") return;
    const pending = slot.pending.get(reply.id);
    if (!pending) return;
    if (reply.progress !== undefined && reply.result === undefined && !reply.error) {
      pending.onProgress?.(reply.progress);
      return;
    }
    slot.pending.delete(reply.id);
    if (reply.error) pending.reject(errorFromReply(reply.error));
    else pending.resolve(reply.result);
  });
  const onCrash = (ev: Event) => {
    if (slot.worker !== w) return;
    // A script that fails to load gives a plain event without a message.
    const message = "message" in ev ? (ev as ErrorEvent).message : "";
    endSlot(slot, typeof message === "string" && message ? message : "Export worker crashed");
  };
  w.addEventListener("error", onCrash);
  // A message that can't be deserialised leaves its caller waiting forever
  // otherwise; treat it like a crash.
  w.addEventListener("messageerror", onCrash);
  slot.worker = w;
  return w;
}

/**
 * Starts the worker ahead of a build an edit makes likely, a save: loading
 * its script is much of a short save's time. Idempotent.
 */
export function startExportWorker(): void {
  try {
    slotWorker(main);
  } catch {
    // The build itself reports a worker that can't be started.
  }
}

function callSlot<T>(slot: Slot, request: ExportRequestBody, onProgress?: (done: number) => void, transfer: Transferable[] = []): Promise<T> {
  let w: Worker;
  try {
    w = slotWorker(slot);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e : new Error(String(e)));
  }
  requestCounter += 1;
  const id = requestCounter;
  return new Promise<T>((resolve, reject) => {
    slot.pending.set(id, { resolve: resolve as (r: unknown) => void, reject, ...(onProgress ? { onProgress } : {}) });
    try {
      // Only copies made for the worker are transferred: the caller keeps its own byte arrays intact.
      w.postMessage({ ...request, id }, transfer);
    } catch (e) {
      slot.pending.delete(id);
      reject(e instanceof Error ? e : new Error(String(e)));
    }
  });
}

/**
 * `onProgress` hears the worker's words that the request is still under way;
 * `transfer` lists buffers made for this request alone, handed over whole.
 */
export function callExportWorker<T = unknown>(
  request: ExportRequestBody,
  onProgress?: (done: number) => void,
  transfer?: Transferable[],
): Promise<T> {
  return callSlot<T>(main, request, onProgress, transfer);
}

export function buildFromJob(job: ExportJob, onProgress?: (done: number) => void): Promise<Uint8Array> {
  // The sources go as copies handed over whole. Posted as they are, each would
  // be copied twice, into the message and out of it, and for a long document
  // those copies are much of a save.
  const sources = (job.sources ?? []).map((s) => ({ ...s, bytes: s.bytes.slice() }));
  return callExportWorker<Uint8Array>({ op: "build", job: { ...job, sources } }, onProgress, sources.map((s) => s.bytes.buffer));
}

/** How long a merge, or one step of a split, may go without an answer. */
export const stuckAfterMs = 60_000;

// A worker has one thread: a call that never answers would hold every later
// save, merge and split behind it, so past the limit the worker is ended (and
// the next call starts a new one), as a stuck save does.
function callWatched<T>(request: ExportRequestBody, what: string, slot: Slot = main): Promise<T> {
  const message = `${what} stuck (no response after ${stuckAfterMs / 1000}s)`;
  return withTimeLimit(callSlot<T>(slot, request), stuckAfterMs, message, () => endSlot(slot, message));
}

export function mergeFiles(files: ExportFile[]): Promise<Uint8Array> {
  return callWatched<Uint8Array>({ op: "merge", files }, "Merge");
}

export function splitFile(bytes: Uint8Array, name: string, groups: number[][]): Promise<Uint8Array[]> {
  return callWatched<Uint8Array[]>({ op: "split", bytes, name, groups }, "Split");
}

/** Beyond this many workers, a split waits on writing its parts more than on building them. */
export const splitMaxWorkers = 4;

/** How many workers build a split's parts: the cores less one (the page stays responsive), at least one. */
export function splitPoolSize(cores: number): number {
  return Math.max(1, Math.min(splitMaxWorkers, Math.floor(cores) - 1));
}

let splitSizeOverride: number | null = null;

/** Tests fix the split's worker count; null goes back to the machine's. */
export function setSplitWorkerCount(size: number | null): void {
  splitSizeOverride = size;
}

function splitWorkerCount(): number {
  if (splitSizeOverride !== null) return splitSizeOverride;
  const nav = (globalThis as { navigator?: { hardwareConcurrency?: number } }).navigator;
  return splitPoolSize(nav?.hardwareConcurrency ?? 2);
}

/** The main worker and as many helpers beside it as make `count`. */
function splitSlots(count: number): Slot[] {
  while (splitHelpers.length < count - 1) splitHelpers.push({ worker: null, pending: new Map() });
  return [main, ...splitHelpers.slice(0, count - 1)];
}

/**
 * Starts the workers a split of `parts` parts builds in (all of them when
 * the count isn't known yet), so their scripts are loaded by the time it
 * starts. For the split's panel and a file chosen to be split; idempotent.
 */
export function startSplitWorkers(parts = Number.POSITIVE_INFINITY): void {
  for (const slot of splitSlots(Math.max(1, Math.min(splitWorkerCount(), parts)))) {
    try {
      slotWorker(slot);
    } catch {
      // The split itself reports a worker that can't be started.
    }
  }
}

interface Opened {
  handle: number;
  pages: number;
}

// The file chosen to be split, read in the split's workers while the rest
// is set up: a long file's read is then not part of the split.
interface OpenedAhead {
  bytes: Uint8Array;
  name: string;
  slot: Slot;
  worker: Worker | null;
  opened: Promise<Opened>;
}

// Closes a source opened in the slot's worker, unless that worker ended since.
function closeOpened(slot: Slot, worker: Worker | null, opened: Promise<Opened>): void {
  opened.then(
    ({ handle }) => {
      if (slot.worker && slot.worker === worker) void callSlot(slot, { op: "splitClose", handle }).catch(() => {});
    },
    () => {},
  );
}

/**
 * Reads the file in each of the split's workers ahead of a split of it;
 * the split then builds from what they read. Drops what an earlier call read.
 */
export function openSplitAhead(bytes: Uint8Array, name: string): void {
  closeSplitAhead();
  for (const slot of splitSlots(splitWorkerCount())) {
    const opened = callWatched<Opened>({ op: "splitOpen", bytes, name }, "Split", slot);
    // A file that can't be read fails the split that uses it, with the reason.
    opened.catch(() => {});
    openedAhead.push({ bytes, name, slot, worker: slot.worker, opened });
  }
}

/** Closes what `openSplitAhead` read and no split has taken. */
export function closeSplitAhead(): void {
  for (const o of openedAhead) closeOpened(o.slot, o.worker, o.opened);
  openedAhead = [];
}

function takeOpenedAhead(slot: Slot, bytes: Uint8Array, name: string): Promise<Opened> | undefined {
  const k = openedAhead.findIndex((o) => o.slot === slot && o.bytes === bytes && o.name === name && o.worker !== null && o.worker === slot.worker);
  if (k < 0) return undefined;
  return openedAhead.splice(k, 1)[0]!.opened;
}

/**
 * Splits with the source read once in each of a few workers, which build the
 * parts side by side: each takes the next part as soon as it is free, so a
 * worker still starting, or slower on a busy machine, holds no part back.
 * Each part is handed to `onPart` in order as it comes (later ones are built
 * meanwhile, a few ahead), and a cancel stops between parts, so the parts
 * handed over stay the only ones written.
 */
export async function splitFileInParts(
  bytes: Uint8Array,
  name: string,
  groups: readonly number[][],
  onPart: (k: number, part: Uint8Array) => Promise<void>,
  signal?: AbortSignal,
): Promise<void> {
  throwIfAborted(signal);
  if (groups.length === 0) return;
  const slots = splitSlots(Math.max(1, Math.min(splitWorkerCount(), groups.length)));
  const opened = slots.map((slot) => takeOpenedAhead(slot, bytes, name) ?? callWatched<Opened>({ op: "splitOpen", bytes, name }, "Split", slot));
  // A worker that ended meanwhile took its source with it: no new one is started to close it.
  const openedOn = slots.map((slot) => slot.worker);
  const parts: { promise: Promise<Uint8Array>; resolve: (part: Uint8Array) => void }[] = groups.map(() => {
    let resolve!: (part: Uint8Array) => void;
    const promise = new Promise<Uint8Array>((res) => (resolve = res));
    return { promise, resolve };
  });
  // Parts are built at most this far past the one handed over, so few wait in memory.
  const ahead = 2 * slots.length;
  let taken = 0;
  let handed = 0;
  let stopped = false;
  // A worker that fails fails the split at once, not when its part's turn comes.
  let fail!: (err: Error) => void;
  const failed = new Promise<never>((_, reject) => (fail = reject));
  failed.catch(() => {});
  let wake: (() => void)[] = [];
  const nudge = () => {
    const waiting = wake;
    wake = [];
    waiting.forEach((w) => w());
  };
  // Each worker has two parts asked for at a time, so none waits on the page between parts.
  const lane = async (s: number) => {
    let handle: number;
    try {
      ({ handle } = await opened[s]!);
    } catch (err) {
      // The file can't be read there: the split fails with that reason.
      fail(err as Error);
      return;
    }
    while (!stopped && taken < groups.length) {
      if (taken >= handed + ahead) {
        await new Promise<void>((r) => wake.push(r));
        continue;
      }
      const k = taken++;
      try {
        parts[k]!.resolve(await callWatched<Uint8Array>({ op: "splitPart", handle, group: [...groups[k]!] }, "Split", slots[s]));
      } catch (err) {
        fail(err as Error);
        return;
      }
    }
  };
  slots.forEach((_, s) => {
    void lane(s);
    void lane(s);
  });
  try {
    for (let k = 0; k < groups.length; k++) {
      const part = await Promise.race([parts[k]!.promise, failed]);
      handed = k + 1;
      nudge();
      throwIfAborted(signal);
      await onPart(k, part);
    }
  } finally {
    stopped = true;
    nudge();
    slots.forEach((slot, s) => closeOpened(slot, openedOn[s] ?? null, opened[s]!));
  }
}

// Font looks are read from the source file in the worker, which keeps the
// last file it read: a page's runs ask one after another, each about its own
// font, and for a long document each copy of the whole file would hold the
// page up. Files go by number; the bytes go when the worker lacks them.
const fileNumbers = new WeakMap<Uint8Array, number>();
let fileCounter = 0;
let heldFile: { worker: Worker; file: number } | null = null;

/** What a source page's font of that name says of its look (descriptor, program); null when unknown. */
export async function fontLookOf(bytes: Uint8Array, page: number, font: string): Promise<FontLook | null> {
  let file = fileNumbers.get(bytes);
  if (file === undefined) fileNumbers.set(bytes, (file = ++fileCounter));
  if (heldFile && heldFile.worker === main.worker && heldFile.file === file) {
    try {
      return await callExportWorker<FontLook | null>({ op: "fontLook", file, page, font });
    } catch (err) {
      if (!(err instanceof Error && err.name === "FileNotHeldError")) throw err;
    }
  }
  const answer = callExportWorker<FontLook | null>({ op: "fontLook", file, bytes, page, font });
  heldFile = main.worker ? { worker: main.worker, file } : null;
  return answer;
}

export function countPages(bytes: Uint8Array, name: string): Promise<number> {
  return callExportWorker<number>({ op: "count", bytes, name });
}

/**
 * Whether the file is encrypted. Most files never spell the name /Encrypt,
 * which the scan here tells without handing the whole file to the worker.
 */
export function isEncrypted(bytes: Uint8Array): Promise<boolean> {
  if (!mayBeEncrypted(bytes)) return Promise.resolve(false);
  return callExportWorker<boolean>({ op: "encrypted", bytes });
}

/** The file without an encryption that leaves its pages plain (only its attachments guarded); else null. */
export function withoutPlainEncryption(bytes: Uint8Array): Promise<Uint8Array | null> {
  return callExportWorker<Uint8Array | null>({ op: "plainCopy", bytes });
}
