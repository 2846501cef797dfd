// The renderer's worker module ships without declarations; the wrapper only
// passes its one export on.
declare module "pdfjs-dist/build/pdf.worker.min.mjs" {
  export const WorkerMessageHandler: unknown;
}
