// The renderer's set-up for the whole front end, done once on first import:
// its worker module (bundled under /assets/) and the resource folders the
// host serves under /pdfjs/. Every document load uses `pdfLoadOptions`.

import * as pdfjsLib from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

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
