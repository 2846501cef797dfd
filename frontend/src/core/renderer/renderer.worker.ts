// The renderer's worker module: the renderer's own worker, started after the
// port guard (imports run in order).
import "./rendererWorkerPort";

export { WorkerMessageHandler } from "pdfjs-dist/build/pdf.worker.min.mjs";
