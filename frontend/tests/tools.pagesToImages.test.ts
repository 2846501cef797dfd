// Pages to image files through the real renderer (pdf.js's legacy build,
// drawing on the canvas package pdf.js itself uses in Node), files written
// through a fake host that keeps them in memory.
import { createRequire } from "node:module";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { degrees, PDFDocument } from "pdf-lib";

const written = new Map<string, Uint8Array>();
let onWrite: ((path: string) => void) | null = null;
vi.mock("../src/bridge", () => ({
  invoke: async (name: string, payload: unknown, options?: { headers?: Record<string, string> }) => {
    if (name !== "write_file") throw `Command ${name} not found`;
    const path = decodeURIComponent(options!.headers!.path!);
    written.set(path, payload as Uint8Array);
    onWrite?.(path);
    return null;
  },
}));

import { pdfjsLib, pdfLoadOptions } from "../src/core/renderer/pdfjs";
import type { PageCanvas } from "../src/tools/pagesToImages";
import { renderPagesToImages, setPageCanvasFactory } from "../src/tools/pagesToImages";

type NapiCanvas = typeof import("@napi-rs/canvas");
const napi = (() => {
  try {
    return createRequire(import.meta.url)("@napi-rs/canvas") as NapiCanvas;
  } catch {
    return null;
  }
})();

let made = 0;
let released = 0;
let encodeGivesNothing = false;
function napiCanvas(width: number, height: number): PageCanvas {
  made += 1;
  const canvas = napi!.createCanvas(width, height);
  return {
    canvas: canvas as unknown as HTMLCanvasElement,
    encode: async (format) => {
      if (encodeGivesNothing) return null;
      return new Uint8Array(format === "png" ? await canvas.encode("png") : await canvas.encode("jpeg", 90));
    },
    release: () => {
      released += 1;
      canvas.width = 0;
      canvas.height = 0;
    },
  };
}

async function threePages() {
  const doc = await PDFDocument.create();
  doc.addPage([612, 792]);
  doc.addPage([200, 100]);
  doc.addPage([300, 150]).setRotation(degrees(90));
  const bytes = await doc.save();
  return pdfjsLib.getDocument({ ...pdfLoadOptions, data: bytes, disableFontFace: true }).promise;
}

// The pixel size a PNG or JPEG says it has.
function imageSize(bytes: Uint8Array): [number, number] {
  if (bytes[0] === 0x89) {
    const v = new DataView(bytes.buffer, bytes.byteOffset);
    return [v.getUint32(16), v.getUint32(20)];
  }
  for (let i = 2; i < bytes.length; ) {
    const marker = bytes[i + 1]!;
    const len = (bytes[i + 2]! << 8) | bytes[i + 3]!;
    if (marker >= 0xc0 && marker <= 0xc2) return [(bytes[i + 7]! << 8) | bytes[i + 8]!, (bytes[i + 5]! << 8) | bytes[i + 6]!];
    i += 2 + len;
  }
  throw new Error("no frame header");
}

beforeAll(() => setPageCanvasFactory(napiCanvas));
afterAll(() => setPageCanvasFactory(null));
beforeEach(() => {
  written.clear();
  made = 0;
  released = 0;
  encodeGivesNothing = false;
  onWrite = null;
});

describe.skipIf(!napi)("renderPagesToImages", () => {
  it("writes each listed page at the resolution asked, in list order, reporting progress first", async () => {
    const pdf = await threePages();
    const events: string[] = [];
    onWrite = (path) => events.push(`write ${path}`);
    const paths = await renderPagesToImages(pdf, [2, 0, 1], {
      dpi: 150,
      format: "png",
      pathFor: (i) => `/out/p${i}.png`,
      onProgress: (n, total) => events.push(`page ${n}/${total}`),
    });
    expect(paths).toEqual(["/out/p2.png", "/out/p0.png", "/out/p1.png"]);
    expect(events).toEqual([
      "page 1/3", "write /out/p2.png", "page 2/3", "write /out/p0.png", "page 3/3", "write /out/p1.png",
    ]);
    expect(imageSize(written.get("/out/p0.png")!)).toEqual([1275, 1650]);
    expect(imageSize(written.get("/out/p1.png")!)).toEqual([416, 208]);
    // The page's own rotation turns its image.
    expect(imageSize(written.get("/out/p2.png")!)).toEqual([312, 625]);
    expect(released).toBe(3);
    await pdf.destroy();
  });

  it("renders 72 dpi at one pixel per point, as JPEG when asked", async () => {
    const pdf = await threePages();
    await renderPagesToImages(pdf, [0], { dpi: 72, format: "jpg", pathFor: () => "/out/a.jpg" });
    const bytes = written.get("/out/a.jpg")!;
    expect([bytes[0], bytes[1]]).toEqual([0xff, 0xd8]);
    expect(imageSize(bytes)).toEqual([612, 792]);
    await pdf.destroy();
  });

  it("writes nothing more once cancelled, also when the cancel comes while a page is drawn", async () => {
    const pdf = await threePages();
    const controller = new AbortController();
    const got: string[] = [];
    const run = renderPagesToImages(pdf, [0, 1, 2], {
      dpi: 72,
      format: "png",
      pathFor: (i) => `/out/${i}.png`,
      signal: controller.signal,
      // The second page's report comes just before it is drawn.
      onProgress: (n) => n === 2 && queueMicrotask(() => controller.abort()),
      onWritten: (p) => got.push(p),
    });
    await expect(run).rejects.toMatchObject({ name: "AbortError", message: "Cancelled" });
    expect(got).toEqual(["/out/0.png"]);
    expect([...written.keys()]).toEqual(["/out/0.png"]);
    expect(released).toBe(made);

    const before = renderPagesToImages(pdf, [0], { dpi: 72, format: "png", pathFor: () => "/x", signal: controller.signal });
    await expect(before).rejects.toMatchObject({ name: "AbortError" });
    expect(written.has("/x")).toBe(false);
    await pdf.destroy();
  });

  it("fails with its own text when the encoder gives nothing, and still frees the page", async () => {
    const pdf = await threePages();
    encodeGivesNothing = true;
    await expect(
      renderPagesToImages(pdf, [1, 2], { dpi: 72, format: "png", pathFor: (i) => `/out/${i}.png` }),
    ).rejects.toThrow("Couldn't encode the image");
    expect(written.size).toBe(0);
    expect(released).toBe(1);
    await pdf.destroy();
  });
});
