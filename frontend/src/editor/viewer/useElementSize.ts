// The inner size of an element, kept up to date as it is resized.

import { useLayoutEffect, useState } from "react";
import type { RefObject } from "react";

export interface ElementSize {
  w: number;
  h: number;
}

export interface MeasuredSize extends ElementSize {
  /** False on the first render, before the layout effect has read the element. */
  measured: boolean;
}

/** The element's client width and height; `initial` until it is first measured. */
export function useElementSize(ref: RefObject<HTMLElement | null>, initial: ElementSize = { w: 0, h: 0 }): MeasuredSize {
  const [size, setSize] = useState<MeasuredSize>(() => ({ ...initial, measured: false }));
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () =>
      setSize((s) =>
        s.measured && s.w === el.clientWidth && s.h === el.clientHeight
          ? s
          : { w: el.clientWidth, h: el.clientHeight, measured: true },
      );
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return size;
}
