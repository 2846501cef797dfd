// Every path that draws a page to pixels, with the real renderer drawing into
// @napi-rs/canvas: page 1 of the fixture holds a red band over its lower half
// in a layer the file hides by default, and no path paints it.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { createCanvas, loadImage, type Canvas } from "@napi-rs/canvas";

import { loadSource } from "../src/core/loader";
import { ocrPage, setOcrCanvasKit, setOcrWorkerFactory, canvasPgm, terminateOcrWorker, type RecognitionWorker } from "../src/core/ocr";
import { defaultLayers, pdfjsLib, pdfLoadOptions } from "../src/core/renderer/pdfjs";
import { renderPageToCanvas } from "../src/editor/viewer/pageRender";
import { printSheet } from "../src/editor/dialogs/printSession";
import type { Source } from "../src/model/model";
import { renderPagesToImages, setPageCanvasFactory } from "../src/tools/pagesToImages";
import { makeDoc } from "./support/docs";
import { keepsEverythingPdf, rawPdf } from "./support/rawPdf";

vi.mock("../src/core/host", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/core/host")>();
  return { ...real, writeFileBytes: async (path: string, bytes: Uint8Array) => void written.set(path, bytes) };
});
const written = new Map<string, Uint8Array>();

type PageCanvas = Canvas & { toBlob: HTMLCanvasElement["toBlob"] };
function pageCanvas(): PageCanvas {
  const c = createCanvas(1, 1) as PageCanvas;
  c.toBlob = (done) => {
    void c.encode("png").then((b) => done(new Blob([new Uint8Array(b)])));
  };
  return c;
}

beforeAll(() => vi.stubGlobal("document", { createElement: () => pageCanvas() }));
afterAll(() => vi.unstubAllGlobals());

// The RGB at a point given as a fraction of the picture's width and height.
async function colourIn(png: Uint8Array | Blob, fx: number, fy: number): Promise<number[]> {
  const bytes = png instanceof Blob ? new Uint8Array(await png.arrayBuffer()) : png;
  const img = await loadImage(Buffer.from(bytes));
  const c = createCanvas(img.width, img.height);
  const ctx = c.getContext("2d");
  ctx.drawImage(img, 0, 0);
  return [...ctx.getImageData(Math.floor(img.width * fx), Math.floor(img.height * fy), 1, 1).data.slice(0, 3)];
}
const white = [255, 255, 255];
const red = [255, 0, 0];

// One 200 x 200 page: a red band over its lower half in a layer whose
// catalog entry is `oc`, and one more over its upper half shown always.
function layeredPage(oc: string, group: string): Uint8Array {
  return rawPdf([
    `<< /Type /Catalog /Pages 2 0 R /OCProperties ${oc} >>`,
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Properties << /L0 5 0 R >> >> >>",
    { dict: "", data: "/OC /L0 BDC 1 0 0 rg 0 0 200 100 re f EMC 0 0 1 rg 0 100 200 100 re f" },
    group,
  ]);
}

describe("drawing a page with a layer the file hides", () => {
  let source: Source;
  beforeAll(async () => {
    source = await loadSource(keepsEverythingPdf(), "layers.pdf");
  });
  afterAll(async () => {
    await source.pdf.loadingTask.destroy();
  });

  it("thumbnails and the viewer leave the layer unpainted, with form widgets in the bitmap or not", async () => {
    const doc = makeDoc([{ kind: "src", key: "p1", srcId: source.id, srcIndex: 0, rotation: 0 }], {
      sources: { [source.id]: source },
    });
    for (const formsInBitmap of [true, false]) {
      const canvas = pageCanvas();
      await renderPageToCanvas(doc, doc.pages[0]!, canvas as unknown as HTMLCanvasElement, 200, 1, formsInBitmap).promise;
      const png = await canvas.encode("png");
      expect(await colourIn(png, 0.5, 0.75), `forms in bitmap: ${formsInBitmap}`).toEqual(white);
    }
  });

  it("PDF to images leaves the layer unpainted", async () => {
    setPageCanvasFactory((w, h) => {
      const canvas = createCanvas(w, h);
      return {
        canvas: canvas as unknown as HTMLCanvasElement,
        encode: async () => new Uint8Array(await canvas.encode("png")),
        release: () => {},
      };
    });
    try {
      await renderPagesToImages(source.pdf, [0], { dpi: 72, format: "png", pathFor: () => "/out/p1.png" });
    } finally {
      setPageCanvasFactory(null);
    }
    expect(await colourIn(written.get("/out/p1.png")!, 0.5, 0.75)).toEqual(white);
  });

  it("text recognition reads a picture without the layer", async () => {
    const seen: Uint8Array[] = [];
    setOcrCanvasKit({ create: (w, h) => Object.assign(createCanvas(w, h), { toBlob: undefined }) as never, image: canvasPgm });
    setOcrWorkerFactory(async () => {
      const worker: RecognitionWorker = {
        setParameters: async () => ({}),
        recognize: async (image) => {
          seen.push(image as Uint8Array);
          return { data: { blocks: [] } };
        },
        terminate: async () => ({}),
      };
      return worker;
    });
    try {
      const page = await source.pdf.getPage(1);
      const read = await ocrPage(page, { layers: defaultLayers(source.pdf), dpi: 72 });
      expect(read.width).toBe(200);
    } finally {
      await terminateOcrWorker();
      setOcrWorkerFactory(null);
      setOcrCanvasKit(null);
    }
    // A grey image: the header, then one byte a pixel; red would be 77.
    const pgm = seen[0]!;
    const head = new TextDecoder().decode(pgm.slice(0, 20)).match(/^P5\n(\d+) (\d+)\n255\n/)!;
    const [w, h] = [Number(head[1]), Number(head[2])];
    expect(pgm[head[0].length + Math.floor(h * 0.75) * w + Math.floor(w / 2)]).toBe(255);
  });

  it("printing leaves the layer off paper", async () => {
    const page = await source.pdf.getPage(1);
    const png = await printSheet(page, defaultLayers(source.pdf, "print"));
    expect(await colourIn(png!, 0.5, 0.75)).toEqual(white);
  });

  it("printing follows a layer's own print state, as the screen follows its view state", async () => {
    const cases = [
      // Shown by default but not for paper, as for a layer of guides.
      { group: "<< /Type /OCG /Name (Guides) /Usage << /Print << /PrintState /OFF >> >> >>", screen: red, paper: white },
      { group: "<< /Type /OCG /Name (Photo) /Usage << /Print << /PrintState /ON >> >> >>", screen: red, paper: red },
      { group: "<< /Type /OCG /Name (Draft) /Usage << /View << /ViewState /OFF >> >> >>", screen: white, paper: red },
    ];
    for (const { group, screen, paper } of cases) {
      const bytes = layeredPage("<< /OCGs [5 0 R] /D << /Order [5 0 R] >> >>", group);
      const pdf = await pdfjsLib.getDocument({ ...pdfLoadOptions, data: bytes, disableFontFace: true }).promise;
      try {
        const page = await pdf.getPage(1);
        const canvas = createCanvas(200, 200);
        const viewport = page.getViewport({ scale: 1 });
        await page.render({ canvas: canvas as unknown as HTMLCanvasElement, viewport, optionalContentConfigPromise: defaultLayers(pdf) }).promise;
        expect(await colourIn(await canvas.encode("png"), 0.5, 0.75), group).toEqual(screen);
        const sheet = await printSheet(page, defaultLayers(pdf, "print"));
        expect(await colourIn(sheet!, 0.5, 0.75), group).toEqual(paper);
        expect(await colourIn(sheet!, 0.5, 0.25), "the plain band").toEqual([0, 0, 255]);
      } finally {
        await pdf.destroy();
      }
    }
  });
});
