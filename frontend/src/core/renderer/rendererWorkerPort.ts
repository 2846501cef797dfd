// Runs in the renderer's worker before the renderer itself, so every message
// it posts to the page goes through `copyableRendererMessage`.
import { copyableRendererMessage } from "./rendererMessages";

// When the worker can't start, the renderer loads this same module into the
// page itself; the page's own postMessage is left alone there.
if (typeof window === "undefined" && typeof self !== "undefined" && typeof self.postMessage === "function") {
  const scope = self as unknown as { postMessage: (message: unknown, transfer?: Transferable[]) => void };
  const post = scope.postMessage.bind(scope);
  scope.postMessage = (message: unknown, transfer?: Transferable[]) => post(copyableRendererMessage(message), transfer);
}
