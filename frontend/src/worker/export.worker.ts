// The PDF build worker's entry: each message from the page is answered with
// one reply; a failed request never stops the worker.
import { handleExportMessage } from "./messages";

interface WorkerScope {
  addEventListener(type: "message", listener: (ev: MessageEvent) => void): void;
  postMessage(message: unknown, transfer: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;

scope.addEventListener("message", (ev: MessageEvent) => {
  const alive = (word: unknown) => scope.postMessage(word, []);
  void handleExportMessage(ev.data, alive).then(({ reply, transfer }) => {
    try {
      scope.postMessage(reply, transfer);
    } catch (err) {
      // A result that can't be posted still owes the page an answer.
      scope.postMessage({ id: reply.id, error: { name: "Error", message: String(err) } }, []);
    }
  });
});
