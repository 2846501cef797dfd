// A host and a build worker for the save, store and recovery tests.
//
// The host keeps files, the recent list, signatures and the recovery store in
// memory; its PDF tools run the real qpdf program, so "protected" means what
// it means on disk. The recovery store prunes every unnamed blob on each
// delete at once, stricter than the real one, so a snapshot that names a
// pruned blob shows up.
import { execFileSync } from "node:child_process";
import { createHash, randomUUID } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFDocument } from "pdf-lib";
import type { ExportJob } from "../../src/model/exportMessages";
import { FakeWorker } from "./fakeWorker";

type Headers = Record<string, string>;

export interface HostCall {
  name: string;
  payload?: unknown;
  headers?: Headers;
}

export const host = {
  files: new Map<string, Uint8Array>(),
  // Other names of files, as links give them: path -> the path it really is.
  links: new Map<string, string>(),
  calls: [] as HostCall[],
  recent: [] as string[],
  docs: new Map<string, string>(),
  blobs: new Map<string, Uint8Array>(),
  signatures: [] as { id: string; path: string; created: number }[],
  // What the save dialog answers next (null: cancelled).
  dialogAnswer: null as string | null,
  // Runs before a command is handled; a test parks a command here.
  before: {} as Record<string, (call: HostCall) => Promise<void> | void>,
  // Makes a command fail with this text.
  fail: {} as Record<string, string>,
  // Answers a command in the test's own way (commands this host doesn't model).
  reply: {} as Record<string, (call: HostCall) => unknown>,
};

export function resetHost(): void {
  host.files.clear();
  host.links.clear();
  host.calls.length = 0;
  host.recent = [];
  host.docs.clear();
  host.blobs.clear();
  host.signatures = [];
  host.dialogAnswer = null;
  host.before = {};
  host.fail = {};
  host.reply = {};
}

/** A promise a test resolves when it chooses. */
export function gate(): { wait: Promise<void>; open: () => void } {
  let open!: () => void;
  const wait = new Promise<void>((resolve) => (open = resolve));
  return { wait, open };
}

// ---- qpdf ----------------------------------------------------------------------

function qpdf(
  args: string[],
  input: Uint8Array,
  others: Record<string, Uint8Array> = {},
): { ok: boolean; out: Uint8Array; stderr: string } {
  const dir = mkdtempSync(join(tmpdir(), "vno-save-"));
  try {
    writeFileSync(join(dir, "in.pdf"), input);
    for (const [name, bytes] of Object.entries(others)) writeFileSync(join(dir, name), bytes);
    try {
      execFileSync("qpdf", [...args.map((a) => a.replace("@IN", "in.pdf").replace("@OUT", "out.pdf"))], {
        cwd: dir,
        stdio: "pipe",
      });
    } catch (e) {
      const { status, stderr } = e as { status?: number; stderr?: Buffer };
      // qpdf's exit code 3 means success with warnings.
      if (status !== 3) return { ok: false, out: new Uint8Array(), stderr: String(stderr ?? "") };
    }
    let out = new Uint8Array();
    try {
      out = new Uint8Array(readFileSync(join(dir, "out.pdf")));
    } catch {
      // Commands without output.
    }
    return { ok: true, out, stderr: "" };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** `restrictions`: qpdf's options of what the user password allows, such as "--print=none". */
export function encryptPdf(bytes: Uint8Array, user: string, owner = user, restrictions: string[] = []): Uint8Array {
  const r = qpdf(["--encrypt", user, owner, "256", ...restrictions, "--", "@IN", "@OUT"], bytes);
  if (!r.ok) throw new Error(`qpdf couldn't encrypt: ${r.stderr}`);
  return r.out;
}

/** True when the bytes are an encrypted PDF. */
export function isEncryptedPdf(bytes: Uint8Array): boolean {
  // --is-encrypted exits 0 when encrypted, 2 when not.
  return qpdf(["--is-encrypted", "@IN"], bytes).ok;
}

/** Which password `password` is of the PDF ("user", "owner" or null), and whether it may be printed. */
export function encryptionWith(bytes: Uint8Array, password: string): { is: "user" | "owner" | null; print: boolean } {
  const dir = mkdtempSync(join(tmpdir(), "vno-save-"));
  try {
    writeFileSync(join(dir, "in.pdf"), bytes);
    let out = "";
    try {
      out = execFileSync("qpdf", ["--show-encryption", `--password=${password}`, "in.pdf"], { cwd: dir, encoding: "utf8", stdio: "pipe" });
    } catch {
      return { is: null, print: false };
    }
    const is = /Supplied password is (user|owner) password/.exec(out)?.[1] as "user" | "owner" | undefined;
    return { is: is ?? null, print: /print high resolution: allowed/.test(out) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** True when the password opens the (encrypted) PDF. */
export function opensWith(bytes: Uint8Array, password: string): boolean {
  return qpdf([`--password=${password}`, "--decrypt", "@IN", "@OUT"], bytes).ok;
}

// ---- the host ------------------------------------------------------------------

function header(headers: Headers | undefined, name: string, encoded = true): string {
  const raw = headers?.[name] ?? "";
  return encoded ? decodeURIComponent(raw) : raw;
}

function namedBlobs(): Set<string> {
  const named = new Set<string>();
  for (const json of host.docs.values()) {
    try {
      for (const h of (JSON.parse(json) as { blobs?: string[] }).blobs ?? []) named.add(h);
    } catch {
      // An unreadable document names nothing.
    }
  }
  return named;
}

/** Every blob that a stored snapshot names is in the store. */
export function danglingBlobs(): string[] {
  return [...namedBlobs()].filter((h) => !host.blobs.has(h));
}

const writeStamps = new WeakMap<Uint8Array, number>();
let lastStamp = 0;

export async function saveInvoke(name: string, payload?: unknown, options?: { headers?: Headers }): Promise<unknown> {
  const call: HostCall = { name, payload, headers: options?.headers };
  host.calls.push(call);
  await host.before[name]?.(call);
  if (host.fail[name] !== undefined) throw host.fail[name];
  if (host.reply[name]) return host.reply[name](call);
  const args = (payload ?? {}) as Record<string, unknown>;
  const body = payload as Uint8Array;
  const real = (path: string) => host.links.get(path) ?? path;
  switch (name) {
    case "file_identities":
      return (args.paths as string[]).map((p) => (host.files.has(real(p)) ? `1:${real(p)}` : null));
    case "read_file": {
      const bytes = host.files.get(real(args.path as string));
      if (!bytes) throw `Couldn't read ${args.path as string}: No such file or directory (os error 2)`;
      return bytes.slice();
    }
    case "write_file":
      host.files.set(real(header(options?.headers, "path")), body.slice());
      return null;
    case "file_state": {
      // Every byte array a file is given counts as a write at its own time.
      const path = real(args.path as string);
      const bytes = host.files.get(path);
      if (!bytes) return null;
      let stamp = writeStamps.get(bytes);
      if (stamp === undefined) writeStamps.set(bytes, (stamp = ++lastStamp));
      const state = { identity: `1:${path}`, size: bytes.length, modified: `${stamp}.0`, links: 1 };
      return args.digest ? { ...state, digest: createHash("sha256").update(bytes).digest("hex") } : state;
    }
    case "write_new_files": {
      // Each file under the first free "name (k).ext"; a link takes its name.
      const folder = header(options?.headers, "path");
      const sizes = header(options?.headers, "x-sizes").split(",").map(Number);
      const placed: string[] = [];
      let at = 0;
      header(options?.headers, "x-names")
        .split("/")
        .forEach((name, i) => {
          const dot = name.lastIndexOf(".");
          const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
          let path = `${folder}/${name}`;
          for (let k = 2; host.files.has(path) || host.links.has(path); k++) path = `${folder}/${stem} (${k})${ext}`;
          host.files.set(path, body.slice(at, at + sizes[i]!));
          at += sizes[i]!;
          placed.push(path);
        });
      return { placed, error: null };
    }
    case "plugin:dialog|save":
      return host.dialogAnswer;
    case "protect_pdf":
      // As the host: no owner password is a random one.
      return encryptPdf(body, header(options?.headers, "x-user-pw"), header(options?.headers, "x-owner-pw") || randomUUID());
    case "reprotect_pdf": {
      const pw = header(options?.headers, "x-pw");
      const onDisk = host.files.get(header(options?.headers, "x-src-path"));
      if (!onDisk) throw "Couldn't read the original file.";
      if (!isEncryptedPdf(onDisk)) throw "The original file isn't password-protected.";
      if (!opensWith(onDisk, pw)) throw "That password didn't work.";
      // As the host: the original's encryption, both passwords and permissions.
      const r = qpdf(["@IN", "--copy-encryption=original.pdf", `--encryption-file-password=${pw}`, "@OUT"], body, {
        "original.pdf": onDisk,
      });
      if (!r.ok) throw new Error(`qpdf couldn't copy the encryption: ${r.stderr}`);
      return r.out;
    }
    case "unlock_pdf":
    case "decrypt_source": {
      const r = qpdf([`--password=${header(options?.headers, "x-pw")}`, "--decrypt", "@IN", "@OUT"], body);
      if (!r.ok) throw "That password didn't work.";
      return r.out;
    }
    case "get_recent_files":
    case "add_recent_file":
    case "remove_recent_file": {
      const path = args.path as string;
      if (name === "add_recent_file") host.recent = [path, ...host.recent.filter((p) => p !== path)];
      if (name === "remove_recent_file") host.recent = host.recent.filter((p) => p !== path);
      return host.recent.map((p) => ({ path: p, name: p.split("/").pop(), opened_at: 0, size: 0 }));
    }
    case "recovery_put_blob":
      host.blobs.set(header(options?.headers, "x-hash", false), body.slice());
      return null;
    case "recovery_get_blob": {
      const bytes = host.blobs.get(args.hash as string);
      if (!bytes) throw `Couldn't read blob ${args.hash as string}: No such file or directory (os error 2)`;
      return bytes.slice();
    }
    case "recovery_has_blobs":
      return (args.hashes as string[]).map((h) => host.blobs.has(h));
    case "recovery_put_doc":
      host.docs.set(args.id as string, args.json as string);
      return null;
    case "recovery_list":
      return [...host.docs].map(([id, json]) => ({ id, json }));
    case "recovery_drop_blobs": {
      const named = namedBlobs();
      for (const h of args.hashes as string[]) if (!named.has(h)) host.blobs.delete(h);
      return null;
    }
    case "recovery_delete": {
      host.docs.delete(args.id as string);
      const named = namedBlobs();
      for (const h of [...host.blobs.keys()]) if (!named.has(h)) host.blobs.delete(h);
      return null;
    }
    case "list_signatures":
      return host.signatures.map((s) => ({ ...s }));
    case "save_signature": {
      const created = 1_700_000_000_000 + host.signatures.length;
      const info = { id: String(created), path: `/sig/${created}.png`, created };
      host.files.set(info.path, body.slice());
      host.signatures.unshift(info);
      return info;
    }
    case "delete_signature":
      host.signatures = host.signatures.filter((s) => s.id !== args.id);
      return null;
  }
  throw `Command ${name} not found`;
}

// ---- the build worker ----------------------------------------------------------

/** A PDF with one page per job page, of the blank pages' sizes (Letter otherwise). */
export async function pdfForJob(job: ExportJob): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (const p of job.pages) doc.addPage(p.kind === "blank" ? [p.width, p.height] : [612, 792]);
  return doc.save();
}

export class BuildWorker extends FakeWorker {
  static jobs: ExportJob[] = [];
  // While set, builds never answer, and like a real worker whose one thread
  // is taken, the worker that hung answers nothing after either.
  static hang = false;
  static made = 0;
  private stuck = false;

  constructor() {
    super();
    BuildWorker.made += 1;
  }
  // While set, builds fail with this message.
  static failWith: string | null = null;

  override postMessage(message: Record<string, unknown>): void {
    super.postMessage(message);
    const { id, op } = message as { id: number; op: string };
    if (this.stuck || this.terminated) return;
    void (async () => {
      if (op === "encrypted") {
        try {
          const doc = await PDFDocument.load(message.bytes as Uint8Array, { ignoreEncryption: true, updateMetadata: false });
          return this.reply({ id, result: doc.isEncrypted });
        } catch {
          return this.reply({ id, result: false });
        }
      }
      if (op !== "build") return this.reply({ id, error: { name: "ExportError", message: `no ${op}` } });
      const job = message.job as ExportJob;
      BuildWorker.jobs.push(job);
      if (BuildWorker.hang) {
        this.stuck = true;
        return;
      }
      if (BuildWorker.failWith) return this.reply({ id, error: { name: "ExportError", message: BuildWorker.failWith } });
      this.reply({ id, result: await pdfForJob(job) });
    })();
  }
}

export function resetWorker(): void {
  BuildWorker.jobs = [];
  BuildWorker.hang = false;
  BuildWorker.failWith = null;
}

/** A small real PDF, encrypted with `password` when one is given. */
export async function samplePdf(pages = 1, password?: string): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (let i = 0; i < pages; i++) doc.addPage([300 + i, 400]);
  const bytes = await doc.save();
  return password ? encryptPdf(bytes, password) : bytes;
}
