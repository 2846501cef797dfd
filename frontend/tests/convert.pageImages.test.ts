// Finding the pictures a page draws, decoding the renderer's pixel formats,
// and the page-by-page driver with its progress and cancellation.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";

import { forEachPage, pageFontStyles } from "../src/convert/convertPdf";
import {
  collectImageDraws,
  encodePageImage,
  fetchImageObject,
  findPageImages,
  imageToCanvas,
  mergeByPosition,
  type ImageOps,
  type ImagePage,
  type PageImage,
  type Raster,
  type RasterKit,
  type RendererImage,
} from "../src/convert/pageImages";
import type { DocxParagraph } from "../src/convert/textLayout";

const ops: ImageOps = {
  save: 10,
  restore: 11,
  transform: 12,
  paintFormXObjectBegin: 74,
  paintFormXObjectEnd: 75,
  paintImageXObject: 85,
  paintInlineImageXObject: 86,
};

// A canvas that keeps what was drawn on it, and an encoder that says what it was given.
interface FakeRaster extends Raster {
  pixels: Uint8ClampedArray | null;
  drawn: unknown[];
  fills: string[];
}

function fakeKit(options: { noContext?: boolean; encodeFails?: boolean } = {}) {
  const made: FakeRaster[] = [];
  const encoded: { mime: string; quality?: number; width: number; height: number; fills: string[] }[] = [];
  const kit: RasterKit = {
    create(width, height) {
      const canvas: FakeRaster = {
        width,
        height,
        pixels: null,
        drawn: [],
        fills: [],
        getContext: () =>
          options.noContext
            ? null
            : {
                createImageData: (w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) }),
                putImageData: (image: never) => {
                  canvas.pixels = (image as { data: Uint8ClampedArray }).data;
                },
                drawImage: (image: never) => {
                  canvas.drawn.push(image);
                },
                fillStyle: "",
                fillRect() {
                  canvas.fills.push(String(this.fillStyle));
                },
              },
      };
      made.push(canvas);
      return canvas;
    },
    async encode(canvas, mime, quality) {
      if (options.encodeFails) return null;
      encoded.push({ mime, quality, width: canvas.width, height: canvas.height, fills: [...(canvas as FakeRaster).fills] });
      return new TextEncoder().encode(`${mime} ${canvas.width}x${canvas.height}`);
    },
  };
  return { kit, made, encoded };
}

const rgba = (w: number, h: number): RendererImage => ({ width: w, height: h, kind: 3, data: new Uint8ClampedArray(w * h * 4).fill(7) });

// A page whose operator list paints the given images; `store` answers image requests by id.
function fakePage(fnArray: number[], argsArray: unknown[], store: Record<string, RendererImage | undefined> = {}) {
  const asked: string[] = [];
  const objStore = (which: string) => ({
    get(id: string, callback: (data: unknown) => void) {
      asked.push(`${which}:${id}`);
      const found = store[id];
      if (found) queueMicrotask(() => callback(found));
      return null;
    },
  });
  const page: ImagePage = {
    getOperatorList: async () => ({ fnArray, argsArray }),
    objs: objStore("page"),
    commonObjs: objStore("common"),
  };
  return { page, asked };
}

// A 100 x 100 point picture at (x, y) in PDF space: its drawing operations.
function paint(id: string, x: number, y: number, w = 100, h = 100): { fn: number[]; args: unknown[] } {
  return { fn: [ops.save, ops.transform, ops.paintImageXObject, ops.restore], args: [null, [w, 0, 0, h, x, y], [id, 16, 16], null] };
}

function concat(...parts: { fn: number[]; args: unknown[] }[]) {
  return { fn: parts.flatMap((p) => p.fn), args: parts.flatMap((p) => p.args) };
}

const upright = [1, 0, 0, -1, 0, 800];

afterEach(() => {
  vi.useRealTimers();
});

describe("collectImageDraws", () => {
  it("follows save, restore, transforms and forms to each painted image", () => {
    const inline = rgba(20, 20);
    const draws = collectImageDraws(
      [ops.save, ops.transform, ops.paintFormXObjectBegin, ops.transform, ops.paintImageXObject, ops.paintFormXObjectEnd,
        ops.paintInlineImageXObject, ops.restore, ops.restore, ops.paintImageXObject, ops.paintImageXObject, 999],
      [null, [2, 0, 0, 2, 0, 0], [new Float32Array([1, 0, 0, 1, 10, 20]), [0, 0, 1, 1]], [5, 0, 0, 5, 0, 0], ["img1"], null,
        [inline], null, null, ["img2"], [{ not: "an id" }], ["x"]],
      ops,
    );
    expect(draws).toEqual([
      // 2 x (translate 10, 20) x 5
      { matrix: [10, 0, 0, 10, 20, 40], id: "img1" },
      { matrix: [2, 0, 0, 2, 0, 0], inline },
      // Back at the identity; a restore with nothing saved changes nothing.
      { matrix: [1, 0, 0, 1, 0, 0], id: "img2" },
    ]);
  });
});

describe("findPageImages", () => {
  it("takes each picture once per place, in drawing order, with its size and top edge", async () => {
    const ops_ = concat(paint("a", 50, 600), paint("a", 50, 600), paint("a", 300, 600), paint("g_shared", 50, 100, 200, 50));
    const { page, asked } = fakePage(ops_.fn, ops_.args, { a: rgba(40, 40), g_shared: rgba(80, 20) });
    const { kit, encoded } = fakeKit();
    const images = await findPageImages(page, upright, ops, kit);
    expect(images.map(({ width, height, top, mime }) => ({ width, height, top, mime }))).toEqual([
      { width: 100, height: 100, top: 100, mime: "image/png" },
      { width: 100, height: 100, top: 100, mime: "image/png" },
      { width: 200, height: 50, top: 650, mime: "image/png" },
    ]);
    expect(asked).toEqual(["page:a", "page:a", "common:g_shared"]);
    expect(encoded.map((e) => `${e.width}x${e.height}`)).toEqual(["40x40", "40x40", "80x20"]);
    expect(new TextDecoder().decode(images[2]!.data)).toBe("image/png 80x20");
  });

  it("leaves out slivers, tiny images and what can't be drawn or encoded", async () => {
    const ops_ = concat(
      paint("thin", 0, 0, 11, 300),
      paint("small", 0, 0, 100, 100),
      paint("odd", 0, 0, 100, 100),
      paint("missing", 0, 0, 100, 100),
      paint("ok", 0, 0, 100, 100),
    );
    const store = { thin: rgba(50, 50), small: rgba(15, 200), odd: { width: 20, height: 20, kind: 9, data: new Uint8Array(400) }, ok: rgba(20, 20) };
    const { page, asked } = fakePage(ops_.fn, ops_.args, store);
    // "missing" never arrives: the fetch gives up after its time-out.
    vi.useFakeTimers();
    const found = findPageImages(page, upright, ops, fakeKit().kit);
    await vi.advanceTimersByTimeAsync(5000);
    const images = await found;
    expect(images).toHaveLength(1);
    expect(asked).not.toContain("page:thin");

    const failing = fakePage(paint("ok", 0, 0).fn, paint("ok", 0, 0).args, store).page;
    expect(await findPageImages(failing, upright, ops, fakeKit({ encodeFails: true }).kit)).toEqual([]);
    expect(await findPageImages(failing, upright, ops, fakeKit({ noContext: true }).kit)).toEqual([]);
  });

  it("stops at 40 pictures a page", async () => {
    const parts = Array.from({ length: 45 }, (_, i) => paint(`p${i}`, i * 10, 0));
    const store = Object.fromEntries(parts.map((_, i) => [`p${i}`, rgba(16, 16)]));
    const ops_ = concat(...parts);
    const { page, asked } = fakePage(ops_.fn, ops_.args, store);
    expect(await findPageImages(page, upright, ops, fakeKit().kit)).toHaveLength(40);
    expect(asked).toHaveLength(40);
  });

  it("asks the page's store, or the document's for shared ids, and gives up on a request that throws", async () => {
    const { page, asked } = fakePage([], [], { p1: rgba(16, 16), g_d0: rgba(16, 16) });
    expect(await fetchImageObject(page, "p1")).toMatchObject({ width: 16 });
    expect(await fetchImageObject(page, "g_d0")).toMatchObject({ width: 16 });
    expect(asked).toEqual(["page:p1", "common:g_d0"]);
    const throwing: ImagePage = { ...page, objs: { get: () => { throw new Error("gone"); } } };
    expect(await fetchImageObject(throwing, "p1")).toBeNull();
  });
});

describe("decoding and encoding pictures", () => {
  it("reads RGBA, RGB and one-bit pixels", () => {
    const { kit } = fakeKit();
    const rgbaCanvas = imageToCanvas({ width: 1, height: 2, kind: 3, data: new Uint8ClampedArray([1, 2, 3, 4, 5, 6, 7, 8]) }, kit) as FakeRaster;
    expect(Array.from(rgbaCanvas.pixels!)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    const rgb = imageToCanvas({ width: 2, height: 1, kind: 2, data: new Uint8Array([10, 20, 30, 40, 50, 60]) }, kit) as FakeRaster;
    expect(Array.from(rgb.pixels!)).toEqual([10, 20, 30, 255, 40, 50, 60, 255]);
    // 10 pixels a row take two bytes; the bits past the row's end are ignored.
    const bits = imageToCanvas({ width: 10, height: 2, kind: 1, data: new Uint8Array([0b10100000, 0b01111111, 0b00000000, 0b11000000]) }, kit) as FakeRaster;
    const gray = Array.from({ length: 20 }, (_, i) => bits.pixels![i * 4]);
    expect(gray).toEqual([255, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255]);
    expect(bits.pixels![3]).toBe(255);
  });

  it("draws a ready bitmap and refuses what it can't draw", () => {
    const { kit, made } = fakeKit();
    const bitmap = { close() {} };
    const canvas = imageToCanvas({ width: 3, height: 3, bitmap }, kit) as FakeRaster;
    expect(canvas.drawn).toEqual([bitmap]);
    expect(imageToCanvas({ width: 0, height: 3, kind: 3, data: new Uint8Array(0) }, kit)).toBeNull();
    expect(imageToCanvas({ width: 10_000, height: 5001, kind: 3, data: new Uint8Array(4) }, kit)).toBeNull();
    expect(imageToCanvas({ width: 3, height: 3, kind: 3 }, kit)).toBeNull();
    expect(imageToCanvas({ width: 3, height: 3, kind: 4, data: new Uint8Array(36) }, kit)).toBeNull();
    expect(made).toHaveLength(1);
  });

  it("writes large pictures as JPEG on white and small ones as PNG", async () => {
    const { kit, encoded, made } = fakeKit();
    expect((await encodePageImage(kit.create(800, 800)!, kit))!.mime).toBe("image/png");
    expect((await encodePageImage(kit.create(801, 800)!, kit))!.mime).toBe("image/jpeg");
    expect(encoded).toEqual([
      { mime: "image/png", quality: undefined, width: 800, height: 800, fills: [] },
      { mime: "image/jpeg", quality: 0.9, width: 801, height: 800, fills: ["#ffffff"] },
    ]);
    // The white copy is released once encoded.
    expect(made[2]).toMatchObject({ width: 0, height: 0 });
    expect(await encodePageImage(kit.create(10, 10)!, fakeKit({ encodeFails: true }).kit)).toBeNull();
  });
});

describe("mergeByPosition", () => {
  const para = (text: string, top: number): DocxParagraph => ({ runs: [{ text }], top, size: 10, heading: false });
  const img = (name: string, top: number): PageImage => ({ kind: "img", data: new TextEncoder().encode(name), mime: "image/png", width: 20, height: 20, top });

  it("puts each picture before the first paragraph that starts below its top", () => {
    const blocks = mergeByPosition([para("one", 100), para("two", 300)], [img("late", 500), img("mid", 200), img("first", 100)]);
    expect(blocks.map((b) => (b.kind === "p" ? b.runs[0]!.text : new TextDecoder().decode(b.data)))).toEqual(["first", "one", "mid", "two", "late"]);
    expect(blocks[0]).not.toHaveProperty("top");
    expect(mergeByPosition([], [img("alone", 5)])).toHaveLength(1);
  });
});

describe("forEachPage", () => {
  function fakeDoc(count: number) {
    const got: number[] = [];
    const cleaned: number[] = [];
    const doc = {
      numPages: count,
      getPage: async (n: number) => {
        got.push(n);
        return { pageNumber: n, cleanup: () => cleaned.push(n) } as unknown as PDFPageProxy;
      },
    } as unknown as PDFDocumentProxy;
    return { doc, got, cleaned };
  }

  it("reads the chosen pages in order, reporting progress before each and dropping what isn't there", async () => {
    const { doc, got, cleaned } = fakeDoc(5);
    const progress: string[] = [];
    const out = await forEachPage(doc, { pages: [4, 3, 9, -1, 2.5, 2], onProgress: (n, t) => progress.push(`${n}/${t}:${got.length}`) }, async (page, index) => `${page.pageNumber}@${index}`);
    expect(out).toEqual(["5@4", "4@3", "3@2"]);
    expect(progress).toEqual(["1/3:0", "2/3:1", "3/3:2"]);
    expect(cleaned).toEqual([5, 4, 3]);
    expect(await forEachPage(fakeDoc(2).doc, {}, async (_p, i) => i)).toEqual([0, 1]);
  });

  it("stops before the next page once cancelled, and releases a page that fails", async () => {
    const { doc, got, cleaned } = fakeDoc(3);
    const controller = new AbortController();
    const run = forEachPage(doc, { signal: controller.signal }, async (_page, index) => {
      if (index === 0) controller.abort();
      return index;
    });
    await expect(run).rejects.toMatchObject({ name: "AbortError", message: "Cancelled" });
    expect(got).toEqual([1]);

    const failing = fakeDoc(2);
    await expect(forEachPage(failing.doc, {}, async () => Promise.reject(new Error("bad page")))).rejects.toThrow("bad page");
    expect(failing.cleaned).toEqual([1]);
    expect(cleaned).toEqual([1]);
  });
});

describe("pageFontStyles", () => {
  it("reads bold and italic from font names and flags, and names alone when the font can't be read", () => {
    const fonts: Record<string, unknown> = {
      f1: { name: "ABCDEF+Lato-BoldItalic" },
      f2: { name: "Plain", bold: false, black: true },
      f3: { name: "Plain", italic: true },
      f4: "Error: font failed",
    };
    const page = {
      commonObjs: {
        has: (id: string) => id in fonts || id === "f5",
        get: (id: string) => {
          if (id === "f5") throw new Error("not resolved");
          return fonts[id];
        },
      },
    };
    const items = ["f1", "f2", "f3", "f4", "f5", "f6", "f1"].map((fontName) => ({ str: "x", fontName }));
    expect(Object.fromEntries(pageFontStyles(page, items))).toEqual({
      f1: { bold: true, italic: true },
      f2: { bold: true, italic: false },
      f3: { bold: false, italic: true },
      f4: { bold: false, italic: false },
      f5: { bold: false, italic: false },
      f6: { bold: false, italic: false },
    });
  });
});
