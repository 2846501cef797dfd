// Apply redactions with "Keep the pages searchable" on an 8-page scan (two
// dense columns of 9-point Times a page, drawn by poppler at 200 dpi and put
// back as pictures, so no font has to be found under Node; one mark a page): the real
// redaction, build worker code, renderer and recogniser under Node, read one
// page at a time (a pool of one worker, as redaction read before) and through
// the recognition pool at the machine's size. The peer is the tesseract
// command reading the same pages' pictures one after another, as a script
// would. Prints seconds per run and the mean of the rounds.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { availableParallelism, loadavg, tmpdir, totalmem } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { it, vi } from "vitest";

import { setExportWorkerFactory } from "../frontend/src/core/saving/exportClient";
import { loadSource } from "../frontend/src/core/loader";
import { ocrPoolSize, setOcrPoolSize, setOcrWorkerFactory, terminateOcrWorker, type RecognitionWorker } from "../frontend/src/core/ocr";
import { applyRedactions } from "../frontend/src/editor/dialogs/redaction";
import type { Doc, PageRef } from "../frontend/src/model/model";
import type { OverlayObject } from "../frontend/src/model/records";
import { makeDoc } from "../frontend/tests/support/docs";
import { InProcessWorker } from "../frontend/tests/support/fakeWorker";
import { ocrModelDir } from "../frontend/scripts/copy-assets.mjs";
import { textPage } from "./lib/scan.mjs";

const modules = fileURLToPath(new URL("../frontend/node_modules/", import.meta.url));
const require = createRequire(modules);
const pages = 8;

it(`applies redactions with searchable pages on ${pages} pages`, async () => {
  const dir = mkdtempSync(join(tmpdir(), "vno-bench-redact-"));
  const { createCanvas } = require("@napi-rs/canvas") as typeof import("@napi-rs/canvas");
  const { PDFDocument } = require("pdf-lib") as typeof import("pdf-lib");
  const { createWorker, OEM } = require("tesseract.js") as typeof import("tesseract.js");
  // Redaction draws into a page canvas and encodes it as a JPEG blob.
  vi.stubGlobal("document", {
    createElement: () => {
      const c = createCanvas(1, 1) as ReturnType<typeof createCanvas> & { toBlob: HTMLCanvasElement["toBlob"] };
      c.toBlob = (done, _type, quality) => void c.encode("jpeg", Math.round((quality ?? 0.92) * 100)).then((b) => done(new Blob([new Uint8Array(b)])));
      return c;
    },
  });
  setExportWorkerFactory(() => new InProcessWorker() as unknown as Worker);
  setOcrWorkerFactory(
    (logger, errorHandler) =>
      createWorker("eng", OEM.LSTM_ONLY, { langPath: ocrModelDir, gzip: false, cacheMethod: "none", logger, errorHandler }) as unknown as Promise<RecognitionWorker>,
  );
  try {
    const out = await PDFDocument.create();
    for (let p = 0; p < pages; p++) {
      const text = join(dir, `text${p}.pdf`);
      writeFileSync(text, await textPage(p));
      execFileSync("pdftoppm", ["-r", "200", "-gray", "-png", "-singlefile", text, join(dir, `scan${p}`)]);
      const png = await out.embedPng(readFileSync(join(dir, `scan${p}.png`)));
      out.addPage([612, 792]).drawImage(png, { x: 0, y: 0, width: 612, height: 792 });
    }
    const bytes = await out.save();
    const file = join(dir, "text.pdf");
    writeFileSync(file, bytes);
    const source = await loadSource(bytes, "text.pdf");
    const refs: PageRef[] = Array.from({ length: pages }, (_, i) => ({ kind: "src", key: `p${i}`, srcId: source.id, srcIndex: i, rotation: 0 }));
    // One box a page over the first lines of its left column.
    const overlays: Record<string, OverlayObject[]> = Object.fromEntries(
      refs.map((r) => [r.key, [{ id: `m${r.key}`, kind: "redact", x: 48, y: 48, width: 160, height: 30, rotation: 0, opacity: 1 } as OverlayObject]]),
    );
    const doc: Doc = makeDoc(refs, { title: "text.pdf", sources: { [source.id]: source }, overlays });
    const workers = ocrPoolSize(availableParallelism(), totalmem());
    console.log(`redact: ${pages} pages with "Keep the pages searchable", load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
    const rounds = Math.max(1, Number(process.env.VNO_REDACT_ROUNDS ?? 2));
    const times = new Map<string, number[]>();
    const record = (label: string, s: number) => {
      console.log(`  ${label.padEnd(34)} ${s.toFixed(2).padStart(7)} s`);
      times.set(label, [...(times.get(label) ?? []), s]);
    };
    for (let round = 0; round < rounds; round++) {
      for (const size of [1, workers]) {
        setOcrPoolSize(size);
        const t0 = performance.now();
        const command = await applyRedactions(doc, { stripMeta: false, ocr: true });
        record(size === 1 ? "one page at a time (1 worker)" : `through the pool (${size} workers)`, (performance.now() - t0) / 1000);
        const made = command!.apply(doc);
        for (const p of made.pages) if (p.kind === "src" && p.srcId !== source.id) await made.sources[p.srcId]!.pdf.destroy();
        // Each run starts its workers afresh, as the first run in the program does.
        terminateOcrWorker();
      }
      // The peer: the same pages drawn at 300 dpi and read by the tesseract command, one after another.
      const t0 = performance.now();
      execFileSync("pdftoppm", ["-r", "300", "-gray", file, join(dir, "page")]);
      for (let p = 1; p <= pages; p++) {
        const name = join(dir, `page-${p}.pgm`);
        execFileSync("tesseract", [name, join(dir, `page-${p}`), "--psm", "3", "--dpi", "300", "pdf"], { stdio: "ignore", env: { ...process.env, OMP_THREAD_LIMIT: "1" } });
      }
      record("pdftoppm + tesseract, page by page", (performance.now() - t0) / 1000);
    }
    console.log(`  mean of ${rounds} rounds:`);
    for (const [label, list] of times) {
      const mean = list.reduce((a, b) => a + b, 0) / list.length;
      console.log(`  ${label.padEnd(34)} ${mean.toFixed(2).padStart(7)} s (${Math.min(...list).toFixed(2)}-${Math.max(...list).toFixed(2)})`);
    }
    await source.pdf.destroy();
  } finally {
    terminateOcrWorker();
    setOcrPoolSize(null);
    setOcrWorkerFactory(null);
    setExportWorkerFactory(null);
    vi.unstubAllGlobals();
    rmSync(dir, { recursive: true, force: true });
  }
}, 4 * 3600_000);
