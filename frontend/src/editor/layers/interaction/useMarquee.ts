// The marquee: with the select tool, a drag from the page's empty parts (or
// over its text with Shift) selects the objects it touches; Shift keeps the
// selection there was.
import { useEffect, useState } from "react";

import { pageOverlays } from "../../../model/editCommands";
import type { Bounds } from "../../../model/geometry";
import { pageGeometry } from "../../../model/model";
import { boundsBetween, marqueeSelection } from "../../../model/objectGestures";
import type { LayerContext } from "./layerContext";

// A marquee shows once it is this wide or high, and selects once it is this big.
const marqueeShowPx = 3;
const marqueeSelectPx = 4;

// Presses on these never start a marquee: they belong to objects, controls and the page's own layers.
const noMarqueeTargets = ".ov-obj, .ov-handle, .ov-rotate, .text-toolbar, .pdf-link, .annotationLayer section, .te-root .te-run";

/** The marquee being dragged, in points on the shown page. */
export function useMarquee(ctx: LayerContext): Bounds | null {
  const { P, rootRef, latest, follow } = ctx;
  const [marquee, setMarquee] = useState<Bounds | null>(null);

  useEffect(() => {
    const box = rootRef.current?.closest(".page-box");
    if (!box) return;
    const onDown = (e: Event) => {
      const ev = e as PointerEvent;
      const now = latest.current;
      if (now.editor.tool !== "select" || ev.button !== 0 || now.editor.editingId) return;
      const target = ev.target instanceof Element ? ev.target : null;
      if (target?.closest(noMarqueeTargets)) return;
      // Over the page's text a drag selects text; Shift makes it a marquee anyway.
      const textLayer = target?.closest(".textLayer");
      if (textLayer?.querySelector("span") && !ev.shiftKey) return;
      const root = rootRef.current;
      if (!root) return;
      ev.preventDefault();
      const r = root.getBoundingClientRect();
      const scale = now.k;
      const a = { x: (ev.clientX - r.left) / scale, y: (ev.clientY - r.top) / scale };
      let rect = boundsBetween(a.x, a.y, a.x, a.y);
      const keep = ev.shiftKey;
      follow(
        ev.pointerId,
        (mv) => {
          rect = boundsBetween(a.x, a.y, (mv.clientX - r.left) / scale, (mv.clientY - r.top) / scale);
          const shown = (rect.x1 - rect.x0) * scale > marqueeShowPx || (rect.y1 - rect.y0) * scale > marqueeShowPx;
          setMarquee(shown ? rect : null);
        },
        (released) => {
          setMarquee(null);
          if (!released) return;
          if ((rect.x1 - rect.x0) * scale < marqueeSelectPx && (rect.y1 - rect.y0) * scale < marqueeSelectPx) return;
          const { session: doc, editor: ed } = latest.current;
          const sel = ed.selection;
          const page = doc.pages.find((p) => p.key === P);
          if (!page) return;
          const kept = keep && sel?.pageKey === P ? sel.ids : [];
          const ids = marqueeSelection(pageGeometry(doc, page), pageOverlays(doc, P), rect, kept);
          ed.setSelection(ids.length ? { pageKey: P, ids } : null);
        },
      );
    };
    box.addEventListener("pointerdown", onDown);
    return () => box.removeEventListener("pointerdown", onDown);
    // The listener reads the current store through `latest`; only the page matters.
  }, [P]); // eslint-disable-line react-hooks/exhaustive-deps

  return marquee;
}
