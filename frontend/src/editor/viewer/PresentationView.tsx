// Presenting full screen: one page at a time, as large as fits, moved on by
// keys, clicks and the wheel.

import { useEffect, useRef, useState } from "react";

import { appWindow } from "../../bridge";
import type { Doc } from "../../model/model";
import { displaySize } from "../../model/model";
import { StaticLayer } from "../layers/DecorationsLayer";
import { PageCanvas } from "./PageCanvas";
import { useElementSize } from "./useElementSize";

export interface PresentationViewProps {
  session: Doc;
  start: number;
  night: boolean;
  onExit: (index: number) => void;
}

// A flick of the wheel sends many events: one page per this long.
export const presentWheelMs = 250;
// Movements smaller than this (a touchpad's drift) move nothing.
export const presentWheelMin = 4;

/** The page a key leads to, "exit" for the keys that leave, or null for keys it ignores. */
export function presentationKey(key: string, index: number, count: number): number | "exit" | null {
  const last = count - 1;
  switch (key) {
    case "Escape":
    case "F5":
      return "exit";
    case "ArrowRight":
    case "ArrowDown":
    case "PageDown":
    case " ":
    case "Enter":
    case "n":
    case "N":
      return Math.min(last, index + 1);
    case "ArrowLeft":
    case "ArrowUp":
    case "PageUp":
    case "Backspace":
    case "p":
    case "P":
      return Math.max(0, index - 1);
    case "Home":
      return 0;
    case "End":
      return last;
    default:
      return null;
  }
}

export function PresentationView({ session, start, night, onExit }: PresentationViewProps) {
  const count = session.pages.length;
  const [index, setIndex] = useState(() => Math.max(0, Math.min(start, count - 1)));
  const rootRef = useRef<HTMLDivElement>(null);
  const view = useElementSize(rootRef, { w: window.innerWidth, h: window.innerHeight });
  const lastWheel = useRef(0);
  const now = useRef({ index, count, onExit });
  now.current = { index, count, onExit };

  useEffect(() => {
    appWindow.setFullscreen(true).catch(() => undefined);
    return () => void appWindow.setFullscreen(false).catch(() => undefined);
  }, []);

  // Before anything else in the page, and never passed on.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { index: i, count: n, onExit: exit } = now.current;
      const to = presentationKey(e.key, i, n);
      e.preventDefault();
      e.stopImmediatePropagation();
      if (to === "exit") exit(i);
      else if (to !== null) setIndex(to);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const page = session.pages[index];
  if (!page) return null;
  const { width: Dw, height: Dh } = displaySize(session, page);
  const scale = Math.min(view.w / Dw, view.h / Dh) || 1;
  const w = Dw * scale;
  const h = Dh * scale;
  const go = (delta: number) => setIndex((i) => Math.max(0, Math.min(count - 1, i + delta)));

  return (
    <div
      ref={rootRef}
      className={night ? "presentation night" : "presentation"}
      onClick={() => go(1)}
      onContextMenu={(e) => {
        e.preventDefault();
        go(-1);
      }}
      onWheel={(e) => {
        if (Math.abs(e.deltaY) < presentWheelMin) return;
        const t = performance.now();
        if (t - lastWheel.current < presentWheelMs) return;
        lastWheel.current = t;
        go(e.deltaY > 0 ? 1 : -1);
      }}
    >
      <PageCanvas
        key={page.key}
        session={session}
        pageRef={page}
        width={w}
        height={h}
        near
        debounceMs={0}
        formsInBitmap
        className="present-page"
        // The user's objects, retyped text and page numbers are part of what is shown.
        layers={(visible) => (visible ? <StaticLayer session={session} pageRef={page} k={scale} /> : null)}
        style={{ position: "absolute", left: (view.w - w) / 2, top: (view.h - h) / 2 }}
      />
      <div key={index} className="present-counter">
        {index + 1} / {count}
      </div>
    </div>
  );
}
