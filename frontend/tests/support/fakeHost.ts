// A host for loader tests: files served from memory, `decrypt_source` run
// through the real qpdf program, and a build worker that answers "encrypted"
// and "plainCopy" with its own code, the way the real ones do.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { handleExportMessage } from "../../src/worker/messages";
import { FakeWorker } from "./fakeWorker";

export const files = new Map<string, Uint8Array>();
export const hostCalls: { name: string; headers?: Record<string, string> }[] = [];
// The host's reading of a file's page boxes, by path: the answer, or the
// error text it fails with. A path not listed fails as a file qpdf can't read.
export const pageBoxes = new Map<string, unknown>();
// Commands that fail with the text given, whatever they are asked.
export const failing = new Map<string, string>();

function qpdfDecrypt(bytes: Uint8Array, password: string): Uint8Array {
  const dir = mkdtempSync(join(tmpdir(), "vno-fe-"));
  try {
    writeFileSync(join(dir, "in.pdf"), bytes);
    try {
      execFileSync("qpdf", [`--password=${password}`, "--decrypt", "in.pdf", "out.pdf"], {
        cwd: dir,
        stdio: "pipe",
      });
    } catch (e) {
      const status = (e as { status?: number }).status;
      // qpdf's exit code 3 means success with warnings.
      if (status !== 3) throw "That password didn't work.";
    }
    return new Uint8Array(readFileSync(join(dir, "out.pdf")));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export async function fakeInvoke(
  name: string,
  payload?: unknown,
  options?: { headers?: Record<string, string> },
): Promise<unknown> {
  hostCalls.push({ name, headers: options?.headers });
  const failure = failing.get(name);
  if (failure !== undefined) throw failure;
  if (name === "read_file") {
    const path = (payload as { path: string }).path;
    const bytes = files.get(path);
    if (!bytes) throw `Couldn't read ${path}: No such file or directory`;
    return bytes.slice();
  }
  if (name === "read_page_boxes") {
    const answer = pageBoxes.get((payload as { path: string }).path);
    if (answer === undefined || typeof answer === "string") throw answer ?? "Couldn't read the PDF: not a PDF file";
    return answer;
  }
  // The host's rewrite opens a file with the empty password and writes it plain.
  if (name === "repair_pdf") return qpdfDecrypt(payload as Uint8Array, "");
  if (name === "decrypt_source") {
    return qpdfDecrypt(payload as Uint8Array, decodeURIComponent(options?.headers?.["x-pw"] ?? ""));
  }
  throw `Command ${name} not found`;
}

export class PdfLibWorker extends FakeWorker {
  override postMessage(message: Record<string, unknown>): void {
    super.postMessage(message);
    const { id, op } = message as { id: number; op: string };
    if (op !== "encrypted" && op !== "plainCopy") {
      this.reply({ id, error: { name: "ExportError", message: `no ${op}` } });
      return;
    }
    void handleExportMessage(message).then(({ reply }) => this.reply(reply));
  }
}
