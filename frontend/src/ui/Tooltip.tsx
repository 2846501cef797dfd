// Tool tips drawn by the page itself. The webview's own tips (from `title`)
// stayed on screen after their element went away, over whatever replaced it,
// and appeared under the pointer, over the very thing being pointed at. These
// leave with their element, with any press, key or wheel, and sit beside the
// element, never over it.
//
// An element asks for one with `data-tooltip` (the text) and may ask for the
// side with `data-tooltip-side="right"` (below is the default). The frame
// mounts one `TooltipLayer` for the whole page.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

/** How long the pointer rests on an element before its tip shows. */
export const tooltipDelayMs = 600;
const gap = 6;
const edge = 8;

export type TooltipSide = "below" | "right";

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Props that give an element a tip; spread them onto it. */
export function tooltip(text: string, side: TooltipSide = "below"): Record<string, string> {
  return side === "below" ? { "data-tooltip": text } : { "data-tooltip": text, "data-tooltip-side": side };
}

/**
 * Where a tip of `size` goes beside `anchor` in a view of `viewW` x `viewH`:
 * on the asked side, or on the opposite one when it doesn't fit there, slid
 * along that side to stay inside the view, never overlapping the anchor.
 */
export function placeTooltip(
  anchor: Box,
  size: { width: number; height: number },
  viewW: number,
  viewH: number,
  side: TooltipSide,
): { left: number; top: number } {
  const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, Math.max(lo, hi)));
  if (side === "right") {
    const right = anchor.left + anchor.width + gap;
    const left = right + size.width <= viewW - edge ? right : anchor.left - gap - size.width;
    return { left, top: clamp(anchor.top + (anchor.height - size.height) / 2, edge, viewH - edge - size.height) };
  }
  const below = anchor.top + anchor.height + gap;
  const top = below + size.height <= viewH - edge ? below : anchor.top - gap - size.height;
  return { left: clamp(anchor.left + (anchor.width - size.width) / 2, edge, viewW - edge - size.width), top };
}

interface Shown {
  el: HTMLElement;
  text: string;
  side: TooltipSide;
}

function tipTarget(node: EventTarget | null): HTMLElement | null {
  return node instanceof Element ? node.closest<HTMLElement>("[data-tooltip]") : null;
}

export function TooltipLayer() {
  const [shown, setShown] = useState<Shown | null>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const tipRef = useRef<HTMLDivElement>(null);
  // Mirrors `shown` at the moment it is set, so a key right after a tip was
  // asked for still takes it down.
  const showing = useRef(false);

  useEffect(() => {
    let pending: ReturnType<typeof setTimeout> | null = null;
    let hovered: HTMLElement | null = null;
    // Keys and presses arrive by the thousand while the user types: with no
    // tip up they must cost nothing, not even a state update.
    const hide = () => {
      if (pending) clearTimeout(pending);
      pending = null;
      if (showing.current) {
        showing.current = false;
        setShown(null);
      }
    };
    const over = (e: PointerEvent) => {
      const el = tipTarget(e.target);
      if (el === hovered) return;
      hovered = el;
      hide();
      if (!el) return;
      pending = setTimeout(() => {
        pending = null;
        const text = el.dataset.tooltip;
        if (!el.isConnected || !text) return;
        showing.current = true;
        setShown({ el, text, side: el.dataset.tooltipSide === "right" ? "right" : "below" });
      }, tooltipDelayMs);
    };
    const out = (e: PointerEvent) => {
      if (hovered && !(e.relatedTarget instanceof Node && hovered.contains(e.relatedTarget))) {
        hovered = null;
        hide();
      }
    };
    // A press, key or wheel means the user has moved on: whatever they did may
    // replace the element, and the tip mustn't outlive it.
    const dismiss = () => {
      hovered = null;
      hide();
    };
    document.addEventListener("pointerover", over, true);
    document.addEventListener("pointerout", out, true);
    window.addEventListener("pointerdown", dismiss, true);
    window.addEventListener("keydown", dismiss, true);
    window.addEventListener("wheel", dismiss, { capture: true, passive: true });
    window.addEventListener("blur", dismiss);
    return () => {
      hide();
      document.removeEventListener("pointerover", over, true);
      document.removeEventListener("pointerout", out, true);
      window.removeEventListener("pointerdown", dismiss, true);
      window.removeEventListener("keydown", dismiss, true);
      window.removeEventListener("wheel", dismiss, true);
      window.removeEventListener("blur", dismiss);
    };
  }, []);

  // The element may go without a pointer event (a list re-rendered, a page
  // switched by a key): look while the tip shows.
  useEffect(() => {
    if (!shown) return;
    const timer = setInterval(() => {
      if (!shown.el.isConnected || shown.el.dataset.tooltip !== shown.text) {
        showing.current = false;
        setShown(null);
      }
    }, 200);
    return () => clearInterval(timer);
  }, [shown]);

  useLayoutEffect(() => {
    const tip = tipRef.current;
    if (!shown || !tip) {
      setPos(null);
      return;
    }
    const r = shown.el.getBoundingClientRect();
    setPos(
      placeTooltip(
        { left: r.left, top: r.top, width: r.width, height: r.height },
        { width: tip.offsetWidth, height: tip.offsetHeight },
        window.innerWidth,
        window.innerHeight,
        shown.side,
      ),
    );
  }, [shown]);

  if (!shown) return null;
  return createPortal(
    <div
      ref={tipRef}
      className="tooltip"
      role="tooltip"
      style={pos ? { left: pos.left, top: pos.top } : { left: 0, top: 0, visibility: "hidden" }}
    >
      {shown.text}
    </div>,
    document.body,
  );
}
