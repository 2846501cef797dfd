// The renderer's worker, started at launch on its own: fetching and compiling
// its script takes longer than loading the renderer and reading a file, and
// needs neither. The first document opened takes it (see `openRendererTask`);
// the others start their own. Nothing of the renderer is imported here, so
// the start chunk stays small.
import workerUrl from "./renderer.worker.ts?worker&url";
import { markOpen } from "./openMarks";

export { workerUrl as rendererWorkerUrl };

let started: Worker | null = null;

export function startRendererWorker(): void {
  if (started || typeof Worker === "undefined") return;
  try {
    markOpen("renderer worker asked");
    const worker = new Worker(workerUrl, { type: "module" });
    // A worker that can't load its script is dropped, so the document that
    // would have taken it starts one the renderer watches itself.
    worker.addEventListener("error", () => {
      if (started !== worker) return;
      started = null;
      worker.terminate();
    });
    started = worker;
  } catch {
    started = null; // the renderer starts its own, or falls back to the page
  }
}

/** The worker started at launch, once; null after that or when none was started. */
export function takeStartedRendererWorker(): Worker | null {
  const w = started;
  started = null;
  return w;
}
