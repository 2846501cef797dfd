// Text recognition against OCRmyPDF in the same run: a 3-page scan made here
// from dense two-column text pages at 200 dpi, read by our engine (the
// product's recogniser, language data and page path, under Node) and by
// `ocrmypdf` with its default jobs. Prints seconds and the words pdftotext
// reads back from each output.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { availableParallelism, loadavg, tmpdir, totalmem } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { it } from "vitest";

import { pdfjsLib, pdfLoadOptions } from "../frontend/src/core/renderer/pdfjs";
import { makeScan, wordCount } from "./lib/scan.mjs";
import { ocrModelDir } from "../frontend/scripts/copy-assets.mjs";
import {
  canvasPgm,
  makeSearchablePdf,
  ocrPoolSize,
  recognizeCanvas,
  setOcrCanvasKit,
  setOcrPoolSize,
  setOcrWorkerFactory,
  terminateOcrWorker,
  type OcrCanvas,
  type RecognitionWorker,
} from "../frontend/src/core/ocr";

const modules = fileURLToPath(new URL("../frontend/node_modules/", import.meta.url));
const require = createRequire(modules);

it("recognises a 3-page scan beside ocrmypdf", async () => {
  const dir = mkdtempSync(join(tmpdir(), "vno-bench-ocr-"));
  try {
    const input = await makeScan(dir);
    const { createWorker, OEM } = require("tesseract.js") as typeof import("tesseract.js");
    setOcrWorkerFactory(
      (logger, errorHandler) =>
        createWorker("eng", OEM.LSTM_ONLY, {
          langPath: ocrModelDir,
          gzip: false,
          cacheMethod: "none",
          logger,
          errorHandler,
        }) as unknown as Promise<RecognitionWorker>,
    );
    const { createCanvas } = require("@napi-rs/canvas") as typeof import("@napi-rs/canvas");
    setOcrCanvasKit({ create: (w, h) => createCanvas(w, h) as unknown as OcrCanvas, image: canvasPgm });
    // Node has no navigator here: the same sizing from the machine's own figures.
    const workers = ocrPoolSize(availableParallelism(), totalmem());
    setOcrPoolSize(workers);
    const bytes = new Uint8Array(readFileSync(input));
    const load = loadavg().map((l) => l.toFixed(1)).join(" ");

    console.log(`ocr: 3-page scan at 200 dpi, load average ${load}`);
    // Each figure as it is measured: on a loaded machine the peer alone can take many minutes.
    const show = (r: { label: string; s: number; words: number }) =>
      console.log(`  ${r.label.padEnd(28)} ${r.s.toFixed(2).padStart(7)} s ${String(r.words).padStart(6)} words`);
    // Rounds of both, interleaved: one run of each swings by a second on a shared machine.
    const rounds = Math.max(1, Number(process.env.VNO_OCR_ROUNDS ?? 3));
    const times = new Map<string, number[]>();
    const record = (r: { label: string; s: number; words: number }) => {
      show(r);
      times.set(r.label, [...(times.get(r.label) ?? []), r.s]);
    };
    for (let round = 0; round < rounds; round++) {
      for (const dpi of [300, 200]) {
        setOcrPoolSize(workers);
        const t0 = performance.now();
        const result = await makeSearchablePdf(bytes, { dpi });
        const s = (performance.now() - t0) / 1000;
        const file = join(dir, `ours-${dpi}.pdf`);
        writeFileSync(file, result.bytes);
        // Each run starts its workers afresh, as a first run in the program does.
        terminateOcrWorker();
        record({ label: `ours (${dpi} dpi, ${workers} workers)`, s, words: wordCount(file) });
      }
      const peer = join(dir, "ocrmypdf.pdf");
      const t0 = performance.now();
      // Its defaults but for the time it gives tesseract on a page (180 s): on a
      // loaded machine it would drop a page's text past that and count as fast.
      execFileSync("ocrmypdf", ["-q", "--tesseract-timeout", "3600", input, peer], { stdio: "ignore" });
      record({ label: "ocrmypdf (default jobs)", s: (performance.now() - t0) / 1000, words: wordCount(peer) });
    }
    console.log(`  mean of ${rounds} rounds:`);
    for (const [label, list] of times) {
      const mean = list.reduce((a, b) => a + b, 0) / list.length;
      console.log(`  ${label.padEnd(28)} ${mean.toFixed(2).padStart(7)} s (${Math.min(...list).toFixed(2)}-${Math.max(...list).toFixed(2)})`);
    }

    // One page on its own, by phase, with a worker already running: what of a page's time is recognition.
    const pdf = await pdfjsLib.getDocument({ ...pdfLoadOptions, data: bytes.slice() }).promise;
    try {
      const page = await pdf.getPage(1);
      const viewport = page.getViewport({ scale: 300 / 72 });
      let t = performance.now();
      const canvas = createCanvas(Math.floor(viewport.width), Math.floor(viewport.height));
      await page.render({ canvas: canvas as unknown as HTMLCanvasElement, viewport, background: "#ffffff" }).promise;
      const render = performance.now() - t;
      t = performance.now();
      const pgm = canvasPgm(canvas as unknown as OcrCanvas);
      const grey = performance.now() - t;
      setOcrPoolSize(1);
      setOcrCanvasKit({ create: (w, h) => createCanvas(w, h) as unknown as OcrCanvas, image: () => pgm });
      await recognizeCanvas(canvas as unknown as OcrCanvas, { dpi: 300 });
      t = performance.now();
      const found = await recognizeCanvas(canvas as unknown as OcrCanvas, { dpi: 300 });
      const recognise = performance.now() - t;
      console.log(
        `  one page at 300 dpi: render ${render.toFixed(0)} ms, grey image ${grey.toFixed(0)} ms, recognition ${recognise.toFixed(0)} ms (${found.length} words)`,
      );
      // The same grey page through the native engine the peer drives, one thread as the peer gives it.
      const pgmFile = join(dir, "page.pgm");
      writeFileSync(pgmFile, pgm);
      t = performance.now();
      execFileSync("tesseract", [pgmFile, join(dir, "page"), "--psm", "3", "--dpi", "300"], {
        stdio: "ignore",
        env: { ...process.env, OMP_THREAD_LIMIT: "1" },
      });
      console.log(`  the same page through the tesseract command: ${(performance.now() - t).toFixed(0)} ms`);
    } finally {
      await pdf.destroy();
    }
  } finally {
    terminateOcrWorker();
    setOcrPoolSize(null);
    setOcrWorkerFactory(null);
    setOcrCanvasKit(null);
    rmSync(dir, { recursive: true, force: true });
  }
}, 4 * 3600_000);
