// The parts of the editor's frame that its first picture doesn't need (the
// page rail's thumbnails, the side panel's content) are built once the start
// has shown that picture: the editor's first commit, and the style, layout
// and paint of the frame it builds, hold the main thread the first page's
// drawing needs, and the rail's thumbnails queue drawings of their own. Where no
// start is under way (a file opened later, the tests) they are built at once.
import { useSyncExternalStore } from "react";

import { afterStartupOpen } from "../../core/launchOpen";

let shown = false;
const listeners = new Set<() => void>();

// Asked when the editor's chunk is first evaluated: by then the start has
// asked for its launch files, so a start under way is known.
afterStartupOpen(() => {
  shown = true;
  for (const listener of [...listeners]) listener();
});

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const isShown = () => shown;

/** Whether the start has shown its first picture (or has none to show). */
export function useStartupShown(): boolean {
  return useSyncExternalStore(subscribe, isShown, isShown);
}
