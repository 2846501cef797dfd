// The dialog layer's 6 px blur is drawn again over the whole window on every
// frame while a dialog is open, for each typed character and caret blink. With
// a GPU that costs nothing to speak of; where the webview draws in software it
// is a whole-window filter pass per frame, and typing falls a second behind.
// So the first dialog of a page load times a few frames with the blur on; when
// they come slower than `slowFrameMs`, dialogs from then on draw the plain dark
// backdrop instead (the class "plain-backdrops" on the root element).

import { useEffect } from "react";

/** Slower than this per frame and the blur goes: 25 frames a second. */
export const slowFrameMs = 40;
/** Frames timed, after the two that the dialog's own mounting takes. */
export const probeFrames = 8;
const settleFrames = 2;

export type BackdropLook = "blur" | "plain";

let look: BackdropLook | "probing" | null = null;

/** The median time between frames decides: one slow frame is not enough. */
export function lookForFrames(intervals: readonly number[]): BackdropLook {
  if (intervals.length === 0) return "blur";
  const sorted = [...intervals].sort((a, b) => a - b);
  return sorted[sorted.length >> 1] > slowFrameMs ? "plain" : "blur";
}

export function backdropLook(): BackdropLook | null {
  return look === "probing" ? null : look;
}

/** A page load decides once; tests start over with this. */
export function resetBackdropLook(): void {
  look = null;
  document.documentElement.classList.remove("plain-backdrops");
}

/** Times frames with the blur showing, once per page load. */
export function probeBackdrop(): void {
  if (look !== null || typeof requestAnimationFrame !== "function") return;
  // Without compositing no blur is drawn to time.
  if (document.documentElement.classList.contains("solid-surfaces")) {
    look = "plain";
    return;
  }
  look = "probing";
  // A speck that changes every frame, so each timed frame is really drawn.
  const speck = document.createElement("div");
  speck.className = "frame-probe";
  document.body.append(speck);
  const stamps: number[] = [];
  const step = (t: number) => {
    stamps.push(t);
    speck.style.opacity = stamps.length % 2 ? "0.5" : "1";
    if (stamps.length < settleFrames + probeFrames + 1) {
      requestAnimationFrame(step);
      return;
    }
    speck.remove();
    const timed = stamps.slice(settleFrames);
    look = lookForFrames(timed.slice(1).map((s, i) => s - timed[i]));
    document.documentElement.classList.toggle("plain-backdrops", look === "plain");
  };
  requestAnimationFrame(step);
}

/** For every component that draws the dialog layer's backdrop. */
export function useBackdropProbe(): void {
  useEffect(() => probeBackdrop(), []);
}
