// Typed calls of the host's commands. Every call goes through the bridge;
// failures reach the caller as the host's error text, unchanged.

import { invoke } from "../bridge";
import type { FileState } from "../model/model";

/** A failure as one text: an error's message, or the value itself. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (err !== null && typeof err === "object" && "message" in err) {
    const message = (err as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(err);
}

// Headers can only carry a narrow character set; the host decodes these.
// `x-preset` and `x-hash` hold only safe characters and travel as they are.
const unencodedHeaders = new Set(["x-preset", "x-hash"]);

export function encodeHeaders(headers: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers)) {
    out[name] = unencodedHeaders.has(name.toLowerCase()) ? value : encodeURIComponent(value);
  }
  return out;
}

function toBytes(reply: unknown): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) {
    return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  }
  // The host replies raw bytes for these commands; anything else is a fault
  // of the call itself, never a file.
  throw new Error("expected raw bytes in the reply");
}

/** A command with the bytes as raw body and text parameters as headers. */
export async function invokeRaw(
  command: string,
  bytes: Uint8Array,
  headers: Record<string, string> = {},
): Promise<unknown> {
  return invoke(command, bytes, { headers: encodeHeaders(headers) });
}

// ---- files, recent list, launch files, links ------------------------------

export interface RecentFile {
  path: string;
  name: string;
  opened_at: number;
  size: number;
}

export async function readFileBytes(path: string): Promise<Uint8Array> {
  return toBytes(await invoke("read_file", { path }));
}

export async function writeFileBytes(path: string, bytes: Uint8Array): Promise<void> {
  await invokeRaw("write_file", bytes, { path });
}

export interface NewFilesWritten {
  /** The paths written, in order; a name taken meanwhile gets "name (k).ext". */
  placed: string[];
  /** Why the files after those weren't written. */
  error: string | null;
}

/**
 * New files for one folder, each appearing whole under its name, with one
 * flush of the disk for them all; none replaces a file the folder holds.
 */
export async function writeNewFiles(folder: string, files: readonly { name: string; bytes: Uint8Array }[]): Promise<NewFilesWritten> {
  const body = new Uint8Array(files.reduce((n, f) => n + f.bytes.length, 0));
  let at = 0;
  for (const f of files) {
    body.set(f.bytes, at);
    at += f.bytes.length;
  }
  return (await invokeRaw("write_new_files", body, {
    path: folder,
    "x-names": files.map((f) => f.name).join("/"),
    "x-sizes": files.map((f) => f.bytes.length).join(","),
  })) as NewFilesWritten;
}

export function getRecentFiles(): Promise<RecentFile[]> {
  return invoke<RecentFile[]>("get_recent_files");
}

export function addRecentFile(path: string): Promise<RecentFile[]> {
  return invoke<RecentFile[]>("add_recent_file", { path });
}

export function removeRecentFile(path: string): Promise<RecentFile[]> {
  return invoke<RecentFile[]>("remove_recent_file", { path });
}

/** The files named on the command line; handed out once, later calls get []. */
export function getLaunchFiles(): Promise<string[]> {
  return invoke<string[]>("get_launch_files");
}

/** The files later launches handed over since the last take, each handed out once. */
export function takeLaterFiles(): Promise<string[]> {
  return invoke<string[]>("take_later_files");
}

/** The given paths that name existing files, in the given order. */
export function existingFiles(paths: string[]): Promise<string[]> {
  return invoke<string[]>("existing_files", { paths });
}

/**
 * For each path, the identity of the file it names ("device:inode", links and
 * ".." resolved), or null when nothing is there. Equal identities are the
 * same file, whatever the path texts.
 */
export function fileIdentities(paths: readonly string[]): Promise<(string | null)[]> {
  return invoke<(string | null)[]>("file_identities", { paths: [...paths] });
}

export type { FileState } from "../model/model";

/** Null when no file is there. */
export function fileState(path: string, digest = false): Promise<FileState | null> {
  return invoke<FileState | null>("file_state", { path, digest });
}

/** Every page's shown box and rotation as the file's page tree gives them, and the file's length. */
export interface PageBoxes {
  length: number;
  /** Per page: [x0, y0, x1, y1, rotate]. */
  boxes: [number, number, number, number, number][];
}

/** Read by the host from the file at `path`, without the renderer loading each page. */
export function readPageBoxes(path: string): Promise<PageBoxes> {
  return invoke<PageBoxes>("read_page_boxes", { path });
}

/** The host opens only web and mail links. */
export async function openUrl(url: string): Promise<void> {
  await invoke("open_url", { url });
}

/** What the system print dialog starts with. */
export interface PrintSetup {
  /** One-based inclusive sheet ranges, in order; none: every sheet. */
  ranges?: [number, number][];
  /** The paper, in points as the first printed page shows; none: the print system's own. */
  width?: number;
  height?: number;
}

/** Prints what the page shows through the webview's print operation; false when its dialog was cancelled. */
export async function printPage(setup: PrintSetup): Promise<boolean> {
  const reply = await invoke<{ printed: boolean }>("print_page", { setup });
  return reply.printed;
}

/** An installed font file matching a PDF's font name, or null. */
export function findSystemFont(family: string, bold: boolean, italic: boolean): Promise<string | null> {
  return invoke<string | null>("find_system_font", { family, bold, italic });
}

// ---- PDF tools over raw bodies --------------------------------------------

export interface Perms {
  print: boolean;
  copy: boolean;
  modify: boolean;
}

export type CompressPreset = "low" | "medium" | "high";

export async function invokeRawPdf(
  command: string,
  bytes: Uint8Array,
  headers: Record<string, string> = {},
): Promise<Uint8Array> {
  return toBytes(await invokeRaw(command, bytes, headers));
}

export function protectPdf(
  bytes: Uint8Array,
  userPassword: string,
  ownerPassword: string,
  perms: Perms,
): Promise<Uint8Array> {
  return invokeRawPdf("protect_pdf", bytes, {
    "x-user-pw": userPassword,
    "x-owner-pw": ownerPassword,
    "x-perms": JSON.stringify({ print: perms.print, copy: perms.copy, modify: perms.modify }),
  });
}

export function reprotectPdf(bytes: Uint8Array, password: string, srcPath: string): Promise<Uint8Array> {
  return invokeRawPdf("reprotect_pdf", bytes, { "x-pw": password, "x-src-path": srcPath });
}

export function unlockPdf(bytes: Uint8Array, password: string): Promise<Uint8Array> {
  return invokeRawPdf("unlock_pdf", bytes, { "x-pw": password });
}

export function compressPdf(bytes: Uint8Array, preset: CompressPreset): Promise<Uint8Array> {
  return invokeRawPdf("compress_pdf", bytes, { "x-preset": preset });
}

export function grayscalePdf(bytes: Uint8Array): Promise<Uint8Array> {
  return invokeRawPdf("grayscale_pdf", bytes);
}

/** The PDF rewritten by the host's libqpdf: a damaged file as other readers repair it. */
export function repairPdf(bytes: Uint8Array): Promise<Uint8Array> {
  return invokeRawPdf("repair_pdf", bytes);
}

export function decryptSource(bytes: Uint8Array, password: string): Promise<Uint8Array> {
  return invokeRawPdf("decrypt_source", bytes, { "x-pw": password });
}

/** `extract_images`' reply: images written, images that couldn't be saved, the paths written. */
export interface ExtractResult {
  saved: number;
  skipped: number;
  files: string[];
}

/** The host writes the PDF's images into the folder, named from the stem. */
export function extractImages(bytes: Uint8Array, folder: string, stem: string): Promise<ExtractResult> {
  return invokeRaw("extract_images", bytes, { "x-out-dir": folder, "x-stem": stem }) as Promise<ExtractResult>;
}

/** The PDFs in a folder (and its subfolders when asked), as full paths. */
export function listPdfsInDir(path: string, recursive: boolean): Promise<string[]> {
  return invoke<string[]>("list_pdfs_in_dir", { path, recursive });
}
