// The home screen shows before the rest of the program has loaded: every other
// page comes in its own chunk. The editor's loads as soon as a file is on its
// way (or the frame is idle); the others (and the editor's font measuring)
// wait for the start's first picture, so a click on one seldom waits and none
// competes with that picture.

import { startupOpenDone } from "../core/launchOpen";
import { markOpen } from "../core/openMarks";

export const loadEditor = () =>
  import("../editor/workspace/EditorPane").then((m) => {
    markOpen("editor chunk loaded");
    return m;
  });
export const loadTools = () => import("../tools/ToolsPane");
export const loadSignatures = () => import("../signatures/SignaturesPane");
export const loadSettings = () => import("../settings/SettingsPane");

/**
 * Loads the editor and the renderer ahead of the first document once the
 * frame is idle, then the other pages once the start has its first picture.
 */
export function preloadPages(): void {
  const run = () => {
    void Promise.all([loadEditor(), import("../core/loader")])
      .then(startupOpenDone)
      // The editor's font measuring too, which its object layers wait for.
      .then(() => Promise.all([loadTools(), loadSignatures(), loadSettings(), import("../model/text/fontMetrics")]))
      .catch(() => {});
  };
  // requestIdleCallback isn't in every WebKit; a short wait after the first paint does the same.
  const idle = (window as { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number }).requestIdleCallback;
  if (idle) idle(run, { timeout: 500 });
  else setTimeout(run, 50);
}
