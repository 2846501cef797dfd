// The worker's answer to one request from the page: the op run, its result
// or its failure as an error reply. Kept apart from the worker entry so it
// runs in Node as it is.
import type { ExportReply, ExportRequest } from "../model/exportMessages";
import {
  buildPdf,
  closeSplit,
  countPdfPages,
  isEncryptedPdf,
  mergePdfs,
  openSplit,
  sourceFontLook,
  splitPart,
  splitPdf,
  withoutPlainEncryption,
} from "./build";
import { DamagedSourceError, ExportError, errorText } from "./errors";

export interface ReplyMessage {
  reply: ExportReply;
  /** Buffers handed over with the reply instead of copied. */
  transfer: ArrayBuffer[];
}

function runOp(request: ExportRequest, onProgress?: (done: number) => void): Promise<unknown> {
  switch (request.op) {
    case "build":
      return buildPdf(request.job, onProgress ? { onProgress } : {});
    case "merge":
      return mergePdfs(request.files ?? []);
    case "split":
      return splitPdf(request.bytes, request.name, request.groups ?? []);
    case "splitOpen":
      return openSplit(request.bytes, request.name);
    case "splitPart":
      return splitPart(request.handle, request.group ?? []);
    case "splitClose":
      return Promise.resolve(closeSplit(request.handle));
    case "count":
      return countPdfPages(request.bytes, request.name);
    case "encrypted":
      return isEncryptedPdf(request.bytes);
    case "plainCopy":
      return withoutPlainEncryption(request.bytes);
    case "fontLook":
      return sourceFontLook(request.file, request.bytes, request.page, request.font);
    default: {
      const op = (request as { op?: unknown }).op;
      // An empty success would leave the page believing something happened.
      return Promise.reject(new ExportError(`The PDF build worker doesn't know the request "${String(op)}".`));
    }
  }
}

function transferList(result: unknown): ArrayBuffer[] {
  const list: ArrayBuffer[] = [];
  const add = (v: unknown) => {
    if (v instanceof Uint8Array && v.buffer instanceof ArrayBuffer && !list.includes(v.buffer)) list.push(v.buffer);
  };
  if (Array.isArray(result)) result.forEach(add);
  else add(result);
  return list;
}

function errorName(err: unknown): string {
  const name = err && typeof err === "object" ? (err as { name?: unknown }).name : undefined;
  return typeof name === "string" && name ? name : "Error";
}

/** `post` takes the words that the request is still under way, for the page. */
export async function handleExportMessage(data: unknown, post?: (reply: ExportReply) => void): Promise<ReplyMessage> {
  const request = (data && typeof data === "object" ? data : {}) as ExportRequest;
  const id = typeof request.id === "number" ? request.id : -1;
  try {
    const result = await runOp(request, post && ((done) => post({ id, progress: done })));
    return { reply: { id, result }, transfer: transferList(result) };
  } catch (err) {
    const error: ExportReply["error"] = { name: errorName(err), message: errorText(err) };
    if (err instanceof DamagedSourceError) error.sources = [...err.sources];
    return { reply: { id, error }, transfer: [] };
  }
}
