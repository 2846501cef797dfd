// The inner size of an element, kept up to date as it is resized.

import { useLayoutEffect, useState } from "react";
import type { RefObject } from "react";

export interface ElementSize {
  w: number;
  h: number;
}

/** The element's client width and height; `initial` until it is first measured. */
export function useElementSize(ref: RefObject<HTMLElement | null>, initial: ElementSize = { w: 0, h: 0 }): ElementSize {
  const [size, setSize] = useState(initial);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () =>
      setSize((s) => (s.w === el.clientWidth && s.h === el.clientHeight ? s : { w: el.clientWidth, h: el.clientHeight }));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return size;
}
