// makeSearchablePdf with the real recogniser under Node: an image-only page
// of known words comes back with those words as text, placed over them, and
// pages read at once by two workers each get their own words.
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, expect, it } from "vitest";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { createCanvas, GlobalFonts } from "@napi-rs/canvas";

import {
  canvasPgm,
  makeSearchablePdf,
  setOcrCanvasKit,
  setOcrPoolSize,
  setOcrWorkerFactory,
  terminateOcrWorker,
  type OcrCanvas,
  type OcrProgress,
  type RecognitionWorker,
} from "../src/core/ocr";
import { pdfjsLib, pdfLoadOptions } from "../src/core/renderer/pdfjs";
import { ocrModelDir } from "../scripts/copy-assets.mjs";

const modules = fileURLToPath(new URL("../node_modules/", import.meta.url));
GlobalFonts.registerFromPath(`${modules}@expo-google-fonts/lato/700Bold/Lato_700Bold.ttf`, "LatoTest");

let workersMade = 0;

beforeAll(() => {
  const { createWorker, OEM } = createRequire(import.meta.url)("tesseract.js") as typeof import("tesseract.js");
  setOcrWorkerFactory((logger, errorHandler) => {
    workersMade += 1;
    return createWorker("eng", OEM.LSTM_ONLY, {
      langPath: ocrModelDir,
      gzip: false,
      cacheMethod: "none",
      logger,
      errorHandler,
    }) as unknown as Promise<RecognitionWorker>;
  });
  // The page's own path: the rendered pixels handed over as grey.
  setOcrCanvasKit({ create: (w, h) => createCanvas(w, h) as unknown as OcrCanvas, image: canvasPgm });
});

afterAll(() => {
  terminateOcrWorker();
  setOcrPoolSize(null);
  setOcrWorkerFactory(null);
  setOcrCanvasKit(null);
});

const known = ["Quarterly", "invoice", "paid", "promptly"];

// A 5.33 x 1 inch scan of one line of words at 150 dpi, placed on a 384 x 72 point page.
async function addScan(doc: PDFDocument, line: readonly string[]): Promise<void> {
  const c = createCanvas(800, 150);
  const ctx = c.getContext("2d");
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, 800, 150);
  ctx.fillStyle = "#000000";
  ctx.font = "44px LatoTest";
  ctx.fillText(line.join(" "), 20, 90);
  const png = await doc.embedPng(await c.encode("png"));
  const page = doc.addPage([384, 72]);
  page.drawImage(png, { x: 0, y: 0, width: 384, height: 72 });
}

async function scannedPage(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  await addScan(doc, known);
  const text = await PDFDocument.create();
  text.addPage([200, 100]).drawText("Already text", { font: await text.embedFont(StandardFonts.Helvetica), x: 10, y: 50 });
  const [copied] = await doc.copyPages(text, [0]);
  doc.addPage(copied);
  return doc.save();
}

async function pageText(bytes: Uint8Array, index: number) {
  const pdf = await pdfjsLib.getDocument({ ...pdfLoadOptions, data: bytes.slice(), disableFontFace: true }).promise;
  try {
    const page = await pdf.getPage(index + 1);
    const content = await page.getTextContent();
    return content.items.flatMap((i) => ("str" in i && i.str.trim() ? [{ str: i.str.trim(), x: i.transform[4] as number, y: i.transform[5] as number }] : []));
  } finally {
    await pdf.destroy();
  }
}

it("writes the recognised words of an image-only page as text at their places", async () => {
  const input = await scannedPage();
  const progress: OcrProgress[] = [];
  const result = await makeSearchablePdf(input, { skipText: true, onProgress: (p) => progress.push(p) });
  expect(result.ocred).toBe(1);
  expect(result.skipped).toBe(1);
  expect(result.words).toBeGreaterThanOrEqual(3);

  const items = await pageText(result.bytes, 0);
  const words = items.flatMap((i) => i.str.toLowerCase().split(/\s+/));
  const found = known.filter((w) => words.includes(w.toLowerCase()));
  expect(found.length).toBeGreaterThanOrEqual(3);
  // The line starts where the scan's words start (20 of 800 pixels) and sits inside the page.
  expect(items[0]!.x).toBeGreaterThan(5);
  expect(items[0]!.x).toBeLessThan(20);
  for (const i of items) {
    expect(i.x).toBeLessThan(384);
    expect(i.y).toBeGreaterThan(10);
    expect(i.y).toBeLessThan(60);
  }
  // The page that had text is as it was.
  expect((await pageText(result.bytes, 1)).map((i) => i.str)).toEqual(["Already text"]);

  expect(progress[0]).toEqual({ n: 1, total: 2, page: 0, fraction: 0 });
  expect(progress.at(-1)).toEqual({ n: 2, total: 2, page: 1, fraction: 1 });
  const fractions = progress.map((p) => p.fraction);
  expect([...fractions].sort((a, b) => a - b)).toEqual(fractions);
}, 120_000);

it("gives the input back unchanged when every listed page already has text", async () => {
  const input = await scannedPage();
  const result = await makeSearchablePdf(input, { pages: [1, 7, -1], skipText: true });
  expect(result).toEqual({ bytes: input, ocred: 0, skipped: 1, words: 0, failed: [] });
});

it("a cancelled run fails with the cancellation and writes nothing", async () => {
  const controller = new AbortController();
  controller.abort();
  const err = await makeSearchablePdf(await scannedPage(), { signal: controller.signal }).catch((e) => e);
  expect((err as Error).name).toBe("AbortError");
  expect((err as Error).message).toBe("OCR cancelled");
});

it("two pages read at once by two workers each get their own words", async () => {
  terminateOcrWorker();
  setOcrPoolSize(2);
  workersMade = 0;
  const lines = [
    ["Quarterly", "invoice", "paid", "promptly"],
    ["Bright", "yellow", "garden", "flowers"],
  ];
  const doc = await PDFDocument.create();
  for (const line of lines) await addScan(doc, line);
  const result = await makeSearchablePdf(await doc.save());
  expect(workersMade).toBe(2);
  expect(result.ocred).toBe(2);
  expect(result.failed).toEqual([]);
  for (let i = 0; i < 2; i++) {
    const read = (await pageText(result.bytes, i)).flatMap((t) => t.str.toLowerCase().split(/\s+/));
    const own = lines[i]!.filter((w) => read.includes(w.toLowerCase()));
    const other = lines[1 - i]!.filter((w) => read.includes(w.toLowerCase()));
    expect(own.length, `page ${i + 1} read ${read.join(" ")}`).toBeGreaterThanOrEqual(3);
    expect(other).toEqual([]);
  }
}, 120_000);
