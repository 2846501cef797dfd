// The renderer's set-up for the whole front end, done once on first import:
// its worker module (ours, bundled under /assets/, wrapping the renderer's
// own) and the resource folders the host serves under /pdfjs/. Every
// document load uses `pdfLoadOptions`.

import * as pdfjsLib from "pdfjs-dist";
import workerUrl from "./renderer.worker.ts?worker&url";

// The renderer reads text content with `for await` over a ReadableStream,
// which WebKit's streams don't support yet; give them the standard iterator
// (cancelling the stream when the loop ends early, as the standard does).
export function installStreamIterator(proto: object | undefined): void {
  if (!proto || Symbol.asyncIterator in proto) return;
  Object.defineProperty(proto, Symbol.asyncIterator, {
    configurable: true,
    writable: true,
    value: async function* iterate(this: ReadableStream<unknown>) {
      const reader = this.getReader();
      let finished = false;
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) {
            finished = true;
            return;
          }
          yield value;
        }
      } finally {
        if (!finished) await reader.cancel().catch(() => {});
        reader.releaseLock();
      }
    },
  });
}

installStreamIterator(typeof ReadableStream === "undefined" ? undefined : ReadableStream.prototype);

pdfjsLib.GlobalWorkerOptions.workerSrc = workerUrl;

export const pdfResourceBase = "/pdfjs/";

export const pdfLoadOptions = Object.freeze({
  cMapUrl: `${pdfResourceBase}cmaps/`,
  cMapPacked: true,
  standardFontDataUrl: `${pdfResourceBase}standard_fonts/`,
  iccUrl: `${pdfResourceBase}iccs/`,
  wasmUrl: `${pdfResourceBase}wasm/`,
});

export { pdfjsLib };
