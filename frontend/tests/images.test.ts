import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PDFDocument } from "pdf-lib";
import { imageToPdf, sniffImageMime, toImageAsset } from "../src/core/imageFiles";

const jpeg = new Uint8Array(readFileSync(new URL("./fixtures/photo-170.jpg", import.meta.url)));
const png = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0]);
const gif = new TextEncoder().encode("GIF89a....");

describe("sniffImageMime", () => {
  it.each([
    ["PNG signature", png, "image/png"],
    ["JPEG start of image", jpeg, "image/jpeg"],
    ["GIF", gif, null],
    ["too short for PNG", new Uint8Array([137, 80, 78]), null],
    ["empty", new Uint8Array(0), null],
  ])("%s", (_n, bytes, mime) => expect(sniffImageMime(bytes)).toBe(mime));
});

// Node has no image decoder; stand in for the platform's with a fixed size and
// a canvas whose encoder can be made to fail.
function stubPlatform(width: number, height: number, encoded: Uint8Array | null) {
  const close = vi.fn();
  vi.stubGlobal("createImageBitmap", vi.fn(async () => ({ width, height, close })));
  class Canvas {
    constructor(public width: number, public height: number) {}
    getContext() {
      return { drawImage: vi.fn() };
    }
    async convertToBlob() {
      if (!encoded) return null;
      return new Blob([encoded as BlobPart], { type: "image/png" });
    }
  }
  vi.stubGlobal("OffscreenCanvas", Canvas);
  return { close };
}

describe("toImageAsset", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("keeps PNG and JPEG bytes by content, whatever the name said", async () => {
    const { close } = stubPlatform(170, 170, null);
    const asset = await toImageAsset(jpeg);
    expect(asset).toEqual({ bytes: jpeg, mime: "image/jpeg", w: 170, h: 170 });
    expect(close).toHaveBeenCalled();
  });

  it("re-encodes other formats as PNG of the decoded size", async () => {
    const encoded = new Uint8Array([137, 80, 78, 71, 1, 2]);
    stubPlatform(33, 21, encoded);
    expect(await toImageAsset(gif)).toEqual({ bytes: encoded, mime: "image/png", w: 33, h: 21 });
  });

  it("a canvas that can't be encoded fails with the encoder's text", async () => {
    stubPlatform(4, 4, null);
    await expect(toImageAsset(gif)).rejects.toThrow("Couldn't encode image");
  });
});

describe("imageToPdf", () => {
  it("makes one page of 0.75 points per pixel holding the JPEG", async () => {
    const doc = await PDFDocument.load(await imageToPdf(jpeg));
    expect(doc.getPageCount()).toBe(1);
    const { width, height } = doc.getPage(0).getSize();
    expect([width, height]).toEqual([127.5, 127.5]);
  });
});
