// The save pipeline and the recovery client against the real host handlers,
// driven through the host's command-line dispatcher (build/host/vno_dispatch_cli,
// or the program named by VNO_DISPATCH_CLI) with a temporary data folder.
import { spawn } from "node:child_process";
import type { ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it, onTestFinished, vi } from "vitest";
import { BuildWorker, isEncryptedPdf, opensWith, samplePdf } from "./support/saveHost";
import { InProcessWorker } from "./support/fakeWorker";
import { blankPage, makeDoc } from "./support/docs";
import { qpdfCheck, readText } from "./support/pdfCheck";
import { damagedPdf, qpdfJson } from "./support/rawPdf";

const repoRoot = fileURLToPath(new URL("../..", import.meta.url));
const cli = process.env.VNO_DISPATCH_CLI || join(repoRoot, "build/host/vno_dispatch_cli");
const haveCli = existsSync(cli);
if (!haveCli) {
  console.warn(`Skipping the host integration tests: ${cli} isn't built (make build, or set VNO_DISPATCH_CLI).`);
}

// ---- a bridge that forwards to the dispatcher -------------------------------------

let child: ChildProcessWithoutNullStreams | null = null;
const waiting: { resolve: (line: string) => void; reject: (err: unknown) => void }[] = [];
const tool = { dialogAnswer: null as string | null };

function start(dataHome: string): void {
  child = spawn(cli, [], { env: { ...process.env, XDG_DATA_HOME: dataHome }, stdio: "pipe" });
  createInterface({ input: child.stdout }).on("line", (line) => waiting.shift()?.resolve(line));
  // A crashed tool fails the calls waiting on it instead of leaving them hanging.
  child.on("exit", (code, signal) => {
    for (const w of waiting.splice(0)) w.reject(`vno_dispatch_cli ended (${signal ?? code})`);
  });
}

async function cliInvoke(name: string, payload?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown> {
  if (name === "plugin:dialog|save") return tool.dialogAnswer;
  const request: Record<string, unknown> = { name };
  if (payload instanceof Uint8Array) request.body = Buffer.from(payload).toString("base64");
  else if (payload !== undefined) request.args = payload;
  if (options?.headers) request.headers = options.headers;
  // The tool answers one line per request, in order.
  const line = await new Promise<string>((resolve, reject) => {
    waiting.push({ resolve, reject });
    child!.stdin.write(`${JSON.stringify(request)}\n`);
  });
  const reply = JSON.parse(line) as { ok: boolean; json?: unknown; bytes?: string; error?: string };
  if (!reply.ok) throw reply.error;
  return reply.bytes !== undefined ? new Uint8Array(Buffer.from(reply.bytes, "base64")) : reply.json;
}

vi.mock("../src/bridge", () => ({
  invoke: (...a: Parameters<typeof cliInvoke>) => cliInvoke(...a),
  saveDialog: () => cliInvoke("plugin:dialog|save"),
}));

import { setExportWorkerFactory } from "../src/core/saving/exportClient";
import type { EditCommand } from "../src/model/history";
import { applyCommand } from "../src/model/history";
import { loadSource } from "../src/core/loader";
import type { ImageObject } from "../src/model/records";
import {
  deleteRecovery,
  listRecoverySnapshots,
  restoreDoc,
  writeRecoverySnapshot,
} from "../src/core/saving/recoveryClient";
import { forgetAppliedPassword, saveDoc } from "../src/core/saving/savePipeline";

let work = "";
beforeAll(() => {
  if (!haveCli) return;
  work = mkdtempSync(join(tmpdir(), "vno-integration-"));
  start(join(work, "data"));
  setExportWorkerFactory(() => new BuildWorker() as unknown as Worker);
});
afterAll(() => {
  child?.stdin.end();
  child?.kill();
  if (work) rmSync(work, { recursive: true, force: true });
});

const touch: EditCommand = { label: "Touch", apply: (d) => ({ ...d }), revert: (d) => ({ ...d }) };

describe.skipIf(!haveCli)("against the real host", () => {
  it("saves with a password, and a later plain Save re-applies it through the host", async () => {
    const target = join(work, "secret.pdf");
    tool.dialogAnswer = target;
    const doc = makeDoc([blankPage("p", 200, 200)], { id: "doc-int-save", neverSaved: true, dirty: true });
    try {
      expect(await saveDoc(doc, true, { password: "pässword 1" })).toBe(target);
      const first = new Uint8Array(readFileSync(target));
      expect(isEncryptedPdf(first)).toBe(true);
      expect(opensWith(first, "pässword 1")).toBe(true);

      const edited = applyCommand({ ...doc, path: target, writtenPath: target, neverSaved: false }, touch);
      tool.dialogAnswer = null;
      expect(await saveDoc(edited, false)).toBe(target);
      const second = new Uint8Array(readFileSync(target));
      expect(second).not.toEqual(first);
      expect(opensWith(second, "pässword 1")).toBe(true);
      expect(opensWith(second, "wrong")).toBe(false);
    } finally {
      forgetAppliedPassword("doc-int-save");
    }
  });

  it("reports the host's write failure with the stage", async () => {
    // A folder that is a file can't hold the new file.
    writeFileSync(join(work, "plain-file"), "x");
    tool.dialogAnswer = join(work, "plain-file", "x.pdf");
    await expect(saveDoc(makeDoc([blankPage("p")]), true)).rejects.toThrow(/\(while writing the file\)$/);
  });

  it("saves a file the build can't read after an edit, through the host's repair", async () => {
    // The real build, whose reader refuses these files.
    setExportWorkerFactory(() => new InProcessWorker() as unknown as Worker);
    onTestFinished(() => setExportWorkerFactory(() => new BuildWorker() as unknown as Worker));
    for (const kind of ["untyped catalog", "malformed catalog"] as const) {
      const path = join(work, "damaged.pdf");
      const bytes = damagedPdf(kind);
      writeFileSync(path, bytes);
      const source = await loadSource(bytes, "damaged.pdf", path);
      const target = join(work, "repaired.pdf");
      tool.dialogAnswer = target;
      const doc = makeDoc([{ kind: "src", key: "p0", srcId: source.id, srcIndex: 0, rotation: 90 }], {
        title: "damaged.pdf",
        sources: { [source.id]: source },
        dirty: true,
      });
      expect(await saveDoc(doc, true), kind).toBe(target);
      const saved = new Uint8Array(readFileSync(target));
      expect(qpdfCheck(saved).code, kind).toBe(0);
      const [page] = await readText(saved);
      expect(page, kind).toMatchObject({ text: "Repaired", rotate: 90 });
      const { objects } = qpdfJson(saved);
      const root = objects[(objects.trailer as Record<string, string>)["/Root"]!] as Record<string, unknown>;
      expect(root, kind).toMatchObject({ "/Type": "/Catalog", "/Lang": "u:en-GB" });
    }
  });

  it("round-trips a snapshot through the recovery store", async () => {
    const source = await loadSource(await samplePdf(2), "a.pdf", join(work, "a.pdf"));
    const picture = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 42]);
    const image: ImageObject = {
      kind: "image", id: "ov-1", x: 1, y: 2, width: 3, height: 4, rotation: 0, opacity: 1,
      assetId: "img-1", bytes: picture, mime: "image/png",
    };
    const doc = makeDoc(
      [
        { kind: "src", key: "p0", srcId: source.id, srcIndex: 1, rotation: 90 },
        blankPage("p1"),
      ],
      { id: "doc-int-rec", title: "a.pdf", path: source.path, sources: { [source.id]: source }, overlays: { p0: [image] }, dirty: true },
    );

    await writeRecoverySnapshot(doc);
    const listed = await listRecoverySnapshots();
    expect(listed.map((s) => s.id)).toEqual(["doc-int-rec"]);
    expect(await cliInvoke("recovery_has_blobs", { hashes: listed[0]!.blobs })).toEqual([true, true]);

    const back = await restoreDoc(listed[0]!);
    expect(back).toMatchObject({ title: "a.pdf", path: source.path, dirty: true, neverSaved: true });
    expect(back.sources[source.id]!.pageCount).toBe(2);
    expect(back.pages).toEqual(doc.pages);
    expect(back.overlays.p0).toEqual([image]);

    await deleteRecovery("doc-int-rec");
    expect(await listRecoverySnapshots()).toEqual([]);
  });
});
