// The renderer's worker started at launch: the first document opened runs on
// it (no second worker is made) and ends it when destroyed; later documents
// start their own.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { PDFDocument } from "pdf-lib";
import { WorkerMessageHandler } from "pdfjs-dist/legacy/build/pdf.worker.mjs";

vi.mock("../src/bridge", async () => ({ invoke: (await import("./support/fakeHost")).fakeInvoke }));

import { loadSource } from "../src/core/loader";
import { rendererWorkerReady, startRendererWorker, takeStartedRendererWorker } from "../src/core/renderer/rendererWorkerStart";

type Listener = (e: { data: unknown }) => void;

// One end of a message channel in this thread, as a worker and its page see each other.
class End {
  other!: End;
  listeners = new Set<Listener>();
  postMessage(data: unknown, transfer?: Transferable[] | { transfer?: Transferable[] }): void {
    const list = Array.isArray(transfer) ? transfer : (transfer?.transfer ?? []);
    const copy = structuredClone(data, { transfer: list });
    setTimeout(() => this.other.listeners.forEach((l) => l({ data: copy })), 0);
  }
  addEventListener(type: string, l: Listener): void {
    if (type === "message") this.listeners.add(l);
  }
  removeEventListener(_type: string, l: Listener): void {
    this.listeners.delete(l);
  }
}

// A worker whose other end runs the renderer's worker code in this thread.
class InThreadWorker extends End {
  static made: InThreadWorker[] = [];
  terminated = false;
  constructor(readonly url: string) {
    super();
    const inside = new End();
    this.other = inside;
    inside.other = this;
    WorkerMessageHandler.initializeFromPort(inside);
    InThreadWorker.made.push(this);
  }
  terminate(): void {
    this.terminated = true;
  }
}

async function onePage(): Promise<Uint8Array> {
  const pdf = await PDFDocument.create();
  pdf.addPage([200, 100]);
  return pdf.save();
}

beforeAll(() => vi.stubGlobal("Worker", InThreadWorker));
afterAll(() => vi.unstubAllGlobals());

describe("the renderer's worker started at launch", () => {
  it("carries the first document, ends with it, and is handed out once", async () => {
    startRendererWorker();
    startRendererWorker(); // a second call starts nothing more
    expect(InThreadWorker.made).toHaveLength(1);
    // Ready once its script has run and spoken, long before the cap.
    const asked = Date.now();
    await rendererWorkerReady(60_000);
    expect(Date.now() - asked).toBeLessThan(30_000);

    const first = await loadSource(await onePage(), "a.pdf");
    expect(first.pdf.numPages).toBe(1);
    expect((await first.pdf.getPage(1)).view).toEqual([0, 0, 200, 100]);
    // The document ran on the started worker: the renderer made none of its own.
    expect(InThreadWorker.made).toHaveLength(1);
    expect(InThreadWorker.made[0]!.terminated).toBe(false);
    await first.pdf.destroy();
    expect(InThreadWorker.made[0]!.terminated).toBe(true);

    // The next document starts its own worker the usual way.
    expect(takeStartedRendererWorker()).toBeNull();
    const second = await loadSource(await onePage(), "b.pdf");
    expect(second.pdf.numPages).toBe(1);
    expect(InThreadWorker.made).toHaveLength(1);
    await second.pdf.destroy();
  });
});

describe("waiting for the worker started at launch", () => {
  it("gives up after its cap when no worker was started or it never speaks", async () => {
    vi.resetModules();
    const fresh = await import("../src/core/renderer/rendererWorkerStart");
    const asked = Date.now();
    let settled = false;
    const wait = fresh.rendererWorkerReady(50).then(() => (settled = true));
    await new Promise((r) => setTimeout(r, 10));
    expect(settled).toBe(false);
    await wait;
    expect(Date.now() - asked).toBeGreaterThanOrEqual(45);
  });
});
