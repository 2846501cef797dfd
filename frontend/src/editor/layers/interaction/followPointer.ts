// Following one pointer on the window through a gesture, and the one
// gesture a layer runs at a time.
import { useEffect, useRef } from "react";

/**
 * Follows one pointer on the window until it is released or cancelled;
 * `onEnd` gets false for a cancel. Returns the function that stops early.
 */
export function followPointer(pointerId: number, onMove: (e: PointerEvent) => void, onEnd: (released: boolean) => void): () => void {
  const move = (e: PointerEvent) => {
    if (e.pointerId === pointerId) onMove(e);
  };
  const up = (e: PointerEvent) => {
    if (e.pointerId !== pointerId) return;
    stop();
    onEnd(true);
  };
  const cancel = (e: PointerEvent) => {
    if (e.pointerId !== pointerId) return;
    stop();
    onEnd(false);
  };
  function stop() {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", cancel);
  }
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
  window.addEventListener("pointercancel", cancel);
  return stop;
}

export type Follow = (pointerId: number, onMove: (e: PointerEvent) => void, onEnd: (released: boolean) => void) => void;

/** `followPointer` for one gesture at a time: a new one stops the last, and so does the layer going. */
export function usePointerFollow(): Follow {
  const gestureStop = useRef<(() => void) | null>(null);
  useEffect(() => () => gestureStop.current?.(), []);
  return (pointerId, onMove, onEnd) => {
    gestureStop.current?.();
    gestureStop.current = followPointer(pointerId, onMove, (released) => {
      gestureStop.current = null;
      onEnd(released);
    });
  };
}
