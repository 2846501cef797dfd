// A stand-in for the build worker: records what the page posts and lets a
// test reply, fail or crash at will; or the real worker's code in process.
import { handleExportMessage } from "../../src/worker/messages";

export class FakeWorker extends EventTarget {
  posted: Record<string, unknown>[] = [];
  transfers: unknown[] = [];
  terminated = false;

  postMessage(message: Record<string, unknown>, transfer?: unknown): void {
    this.posted.push(structuredClone(message));
    this.transfers.push(transfer);
  }

  terminate(): void {
    this.terminated = true;
  }

  reply(data: unknown): void {
    this.dispatchEvent(new MessageEvent("message", { data }));
  }

  crash(message?: string): void {
    const ev = new Event("error");
    if (message !== undefined) Object.defineProperty(ev, "message", { value: message });
    this.dispatchEvent(ev);
  }
}

/** A factory that hands out new fakes and keeps them for inspection. */
export function fakeWorkerFactory(): { made: FakeWorker[]; factory: () => Worker } {
  const made: FakeWorker[] = [];
  return {
    made,
    factory: () => {
      const w = new FakeWorker();
      made.push(w);
      return w as unknown as Worker;
    },
  };
}

/** The real build worker's message handler, answering in the test's own thread. */
export class InProcessWorker extends FakeWorker {
  override postMessage(message: Record<string, unknown>): void {
    void handleExportMessage(message).then(({ reply }) => this.reply(reply));
  }
}
