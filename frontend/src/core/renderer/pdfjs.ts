// The renderer's set-up for the whole front end, done once on first import:
// its worker module (ours, bundled under /assets/, wrapping the renderer's
// own) and the resource folders the host serves under /pdfjs/. Every
// document load uses `pdfLoadOptions`.

import * as pdfjsLib from "pdfjs-dist";
import type { DocumentInitParameters, PDFDocumentLoadingTask, PDFDocumentProxy } from "pdfjs-dist/types/src/display/api";
import type { OptionalContentConfig } from "pdfjs-dist/types/src/display/optional_content_config";

import { rendererWorkerUrl, takeStartedRendererWorker } from "./rendererWorkerStart";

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

pdfjsLib.GlobalWorkerOptions.workerSrc = rendererWorkerUrl;

export const pdfResourceBase = "/pdfjs/";

export const pdfLoadOptions = Object.freeze({
  cMapUrl: `${pdfResourceBase}cmaps/`,
  cMapPacked: true,
  standardFontDataUrl: `${pdfResourceBase}standard_fonts/`,
  iccUrl: `${pdfResourceBase}iccs/`,
  wasmUrl: `${pdfResourceBase}wasm/`,
});

/**
 * Opens a document, on the worker started at launch when it is still
 * unclaimed. The renderer leaves a worker it was given running, so that one
 * ends with the document's task here.
 */
export function openRendererTask(params: DocumentInitParameters): PDFDocumentLoadingTask {
  const port = takeStartedRendererWorker();
  if (!port) return pdfjsLib.getDocument(params);
  const worker = pdfjsLib.PDFWorker.create({ port });
  const task = pdfjsLib.getDocument({ ...params, worker });
  const destroy = task.destroy.bind(task);
  task.destroy = async () => {
    try {
      await destroy();
    } finally {
      worker.destroy();
      port.terminate();
    }
  };
  return task;
}

/**
 * The file's default layer visibility for a drawing with `intent`. Every path
 * that draws a page to pixels passes it, so none draws a layer the file hides
 * by default. Printing takes the print intent's: there a layer's own print
 * state (a layer meant for the screen only) also counts, as producers write it.
 */
export function defaultLayers(
  pdf: Pick<PDFDocumentProxy, "getOptionalContentConfig">,
  intent: "display" | "print" = "display",
): Promise<OptionalContentConfig> {
  return pdf.getOptionalContentConfig({ intent });
}

export { pdfjsLib };
