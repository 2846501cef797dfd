// Which page boxes are near the visible part of a scroll container: one
// intersection observer for all of them.

import { useEffect, useState } from "react";
import type { RefObject } from "react";

export type VisibilityCallback = (visible: boolean) => void;

export class VisibilityTracker {
  private observer: IntersectionObserver | null;
  private callbacks = new Map<Element, VisibilityCallback>();

  constructor(root: Element, rootMargin: string) {
    this.observer =
      typeof IntersectionObserver === "undefined"
        ? null
        : new IntersectionObserver(
            (entries) => {
              for (const entry of entries) this.callbacks.get(entry.target)?.(entry.isIntersecting);
            },
            { root, rootMargin },
          );
  }

  observe(element: Element, callback: VisibilityCallback): () => void {
    this.callbacks.set(element, callback);
    this.observer?.observe(element);
    return () => {
      if (this.callbacks.get(element) !== callback) return;
      this.callbacks.delete(element);
      this.observer?.unobserve(element);
    };
  }

  disconnect(): void {
    this.observer?.disconnect();
    this.observer = null;
    this.callbacks.clear();
  }
}

export function useVisibilityTracker(
  rootRef: RefObject<Element | null>,
  rootMargin: string,
): VisibilityTracker | null {
  const [tracker, setTracker] = useState<VisibilityTracker | null>(null);
  const root = rootRef.current;
  // The root appears after the first render; look again on each render until it does.
  const [, bump] = useState(0);
  useEffect(() => {
    if (!rootRef.current) {
      const id = requestAnimationFrame(() => bump((n) => n + 1));
      return () => cancelAnimationFrame(id);
    }
    const t = new VisibilityTracker(rootRef.current, rootMargin);
    setTracker(t);
    return () => {
      t.disconnect();
      setTracker(null);
    };
  }, [root, rootMargin, rootRef]);
  return tracker;
}

export function useVisible(tracker: VisibilityTracker | null, ref: RefObject<Element | null>): boolean {
  const [visible, setVisible] = useState(false);
  const element = ref.current;
  useEffect(() => {
    if (!tracker || !ref.current) {
      setVisible(false);
      return;
    }
    return tracker.observe(ref.current, setVisible);
  }, [tracker, element, ref]);
  return visible;
}
