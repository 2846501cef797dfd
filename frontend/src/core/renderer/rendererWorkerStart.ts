// The renderer's worker, started at launch on its own: fetching and compiling
// its script takes longer than loading the renderer and reading a file, and
// needs neither. The first document opened takes it (see `openRendererTask`);
// the others start their own. Nothing of the renderer is imported here, so
// the start chunk stays small.
import workerUrl from "./renderer.worker.ts?worker&url";
import { markOpen } from "../openMarks";

export { workerUrl as rendererWorkerUrl };

let started: Worker | null = null;

let workerReady!: () => void;
const ready = new Promise<void>((resolve) => (workerReady = resolve));

/**
 * Settles once the worker started at launch has run its script (or failed),
 * or after `capMs`. The worker's script only reaches it while the page's main
 * thread is free, so a chunk the first page needs later (the editor's) waits
 * for this instead of holding the worker, and the document with it, back.
 */
export function rendererWorkerReady(capMs: number): Promise<void> {
  return Promise.race([ready, new Promise<void>((resolve) => setTimeout(resolve, capMs))]);
}

export function startRendererWorker(): void {
  if (started || typeof Worker === "undefined") return;
  try {
    markOpen("renderer worker asked");
    const worker = new Worker(workerUrl, { type: "module" });
    // A worker that can't load its script is dropped, so the document that
    // would have taken it starts one the renderer watches itself.
    worker.addEventListener("error", () => {
      workerReady();
      if (started !== worker) return;
      started = null;
      worker.terminate();
    });
    worker.addEventListener(
      "message",
      () => {
        markOpen("renderer worker ready");
        workerReady();
      },
      { once: true },
    );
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
