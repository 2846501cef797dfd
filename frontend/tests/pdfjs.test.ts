import { describe, expect, it, vi } from "vitest";
import { installStreamIterator, pdfLoadOptions, pdfjsLib } from "../src/core/renderer/pdfjs";

describe("renderer set-up", () => {
  it("points every load at the resource folders under /pdfjs/ and sets the worker", () => {
    expect(pdfLoadOptions).toEqual({
      cMapUrl: "/pdfjs/cmaps/",
      cMapPacked: true,
      standardFontDataUrl: "/pdfjs/standard_fonts/",
      iccUrl: "/pdfjs/iccs/",
      wasmUrl: "/pdfjs/wasm/",
    });
    expect(pdfjsLib.GlobalWorkerOptions.workerSrc).toMatch(/pdf\.worker/);
  });
});

describe("stream iteration for engines without it", () => {
  // A stream-like prototype with no async iterator, as WebKit's streams are.
  function makeStream(chunks: (number | Error)[]) {
    const cancel = vi.fn(async () => {});
    const releaseLock = vi.fn();
    class Stream {
      getReader() {
        let i = 0;
        return {
          read: async () => {
            if (i >= chunks.length) return { done: true, value: undefined };
            const next = chunks[i++];
            if (next instanceof Error) throw next;
            return { done: false, value: next };
          },
          cancel,
          releaseLock,
        };
      }
    }
    installStreamIterator(Stream.prototype);
    return { stream: new Stream() as unknown as AsyncIterable<number>, cancel, releaseLock };
  }

  it("yields every chunk and releases the reader", async () => {
    const { stream, cancel, releaseLock } = makeStream([1, 2, 3]);
    const seen: number[] = [];
    for await (const n of stream) seen.push(n);
    expect(seen).toEqual([1, 2, 3]);
    expect(cancel).not.toHaveBeenCalled();
    expect(releaseLock).toHaveBeenCalledTimes(1);
  });

  it("cancels the stream when the loop stops early or the stream fails", async () => {
    const early = makeStream([1, 2, 3]);
    for await (const n of early.stream) if (n === 1) break;
    expect(early.cancel).toHaveBeenCalledTimes(1);

    const failing = makeStream([1, new Error("broken")]);
    const seen: number[] = [];
    await expect(
      (async () => {
        for await (const n of failing.stream) seen.push(n);
      })(),
    ).rejects.toThrow("broken");
    expect(seen).toEqual([1]);
    expect(failing.releaseLock).toHaveBeenCalled();
  });

  it("leaves a native iterator alone", () => {
    const native = async function* () {};
    const proto = { [Symbol.asyncIterator]: native };
    installStreamIterator(proto);
    expect(proto[Symbol.asyncIterator]).toBe(native);
  });
});
