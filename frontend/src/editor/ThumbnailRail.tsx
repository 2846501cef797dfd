// The page rail beside the viewer: small pictures of every page, selection
// by click, and reordering (or handing pages to another document) by drag.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import type { Doc } from "../model/model";
import { displaySize } from "../model/model";
import { tooltip } from "../ui";
import { StaticLayer } from "./DecorationsLayer";
import { PageCanvas } from "./PageCanvas";
import { usePageSizesVersion } from "./pageSizes";
import { clickSelection, dragChipText, dropIndex } from "./thumbSelection";
import { useVisibilityTracker } from "./visibility";
import { spanWindow } from "./viewerLayout";
import type { RowWindow } from "./viewerLayout";

export const thumbWidth = 112;

// Thumbnails are built this far above and below the rail's view, beyond the
// margin at which they start drawing; the rest are empty boxes of their size.
const pictureMarginPx = 1200;

export interface ThumbnailRailProps {
  session: Doc;
  current: number;
  selected: ReadonlySet<string>;
  onSelect: (keys: Set<string>) => void;
  onNavigate: (index: number) => void;
  onMove: (keys: Set<string>, dropIndex: number) => void;
  onMenu?: (clientX: number, clientY: number, index: number) => void;
  onDropToTab?: (docId: string, keys: Set<string>) => void;
}

interface DragState {
  keys: Set<string>;
  x: number;
  y: number;
  drop: number;
  lineY: number;
}

export function ThumbnailRail({
  session,
  current,
  selected,
  onSelect,
  onNavigate,
  onMove,
  onMenu,
  onDropToTab,
}: ThumbnailRailProps) {
  const railRef = useRef<HTMLDivElement>(null);
  const tracker = useVisibilityTracker(railRef, "600px 0px");
  const anchor = useRef(0);
  const suppressClick = useRef(false);
  const [drag, setDrag] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  dragRef.current = drag;
  const keys = session.pages.map((p) => p.key);

  // The thumbnails whose pictures exist, found from where the buttons lie.
  const [near, setNear] = useState<RowWindow>({ first: 0, last: -1 });
  const followRail = () => {
    const rail = railRef.current;
    if (!rail) return;
    const thumbs = rail.querySelectorAll<HTMLElement>(".thumb");
    const next = spanWindow(
      thumbs.length,
      (i) => thumbs[i]!.offsetTop,
      (i) => thumbs[i]!.offsetTop + thumbs[i]!.offsetHeight,
      rail.scrollTop - pictureMarginPx,
      rail.scrollTop + rail.clientHeight + pictureMarginPx,
    );
    setNear((was) => (was.first === next.first && was.last === next.last ? was : next));
  };
  useLayoutEffect(followRail);
  useEffect(() => {
    const onResize = () => followRail();
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  });

  useEffect(() => {
    const rail = railRef.current;
    if (!rail || dragRef.current) return;
    const el = rail.querySelectorAll<HTMLElement>(".thumb")[current];
    if (!el) return;
    const r = el.getBoundingClientRect();
    const v = rail.getBoundingClientRect();
    if (r.top < v.top || r.bottom > v.bottom) {
      rail.scrollTop += r.top - v.top - (v.height - r.height) / 2;
    }
  }, [current]);

  // Drop index and line position for a pointer at clientY, in rail content pixels.
  const measureDrop = (clientY: number) => {
    const rail = railRef.current!;
    const thumbs = Array.from(rail.querySelectorAll<HTMLElement>(".thumb"));
    const rects = thumbs.map((t) => t.getBoundingClientRect());
    const drop = dropIndex(rects.map((r) => (r.top + r.bottom) / 2), clientY);
    const base = rail.getBoundingClientRect().top - rail.scrollTop;
    const lineY =
      drop < rects.length ? rects[drop].top - base - 7 : rects.length ? rects[rects.length - 1].bottom - base + 5 : 0;
    return { drop, lineY };
  };

  const onPointerDown = (e: React.PointerEvent, i: number) => {
    if (e.button !== 0 || e.shiftKey || e.ctrlKey || e.metaKey) return;
    const startX = e.clientX;
    const startY = e.clientY;
    let dragKeys: Set<string> | null = null;
    let lastY = e.clientY;
    let frame = 0;
    const tick = () => {
      const rail = railRef.current;
      if (rail && dragKeys) {
        const r = rail.getBoundingClientRect();
        let moved = false;
        if (lastY < r.top + 40) {
          rail.scrollTop -= 12;
          moved = true;
        } else if (lastY > r.bottom - 40) {
          rail.scrollTop += 12;
          moved = true;
        }
        if (moved) setDrag((d) => (d ? { ...d, ...measureDrop(lastY) } : d));
      }
      frame = requestAnimationFrame(tick);
    };
    const move = (ev: PointerEvent) => {
      lastY = ev.clientY;
      if (!dragKeys) {
        if (Math.hypot(ev.clientX - startX, ev.clientY - startY) < 5) return;
        const key = keys[i];
        if (selected.has(key)) dragKeys = new Set(selected);
        else {
          dragKeys = new Set([key]);
          onSelect(new Set(dragKeys));
        }
        frame = requestAnimationFrame(tick);
      }
      setDrag({ keys: dragKeys, x: ev.clientX, y: ev.clientY, ...measureDrop(ev.clientY) });
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      cancelAnimationFrame(frame);
      if (!dragKeys) return;
      suppressClick.current = true;
      setTimeout(() => (suppressClick.current = false), 0);
      const target = document.elementFromPoint(ev.clientX, ev.clientY)?.closest("[data-doc-id]");
      const docId = target?.getAttribute("data-doc-id");
      const { drop } = measureDrop(ev.clientY);
      setDrag(null);
      if (docId && onDropToTab) onDropToTab(docId, dragKeys);
      else onMove(dragKeys, drop);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  // The pictures change only with the document: moving the current page or
  // the selection re-renders the buttons, not every page box.
  const sizesVersion = usePageSizesVersion();
  const pictures = useMemo(
    () =>
      session.pages.map((page, i) => {
        const shown = displaySize(session, page);
        const height = (thumbWidth * shown.height) / shown.width;
        if (i < near.first || i > near.last) {
          return <div className="page-box thumb-page page-slot" data-page={page.key} style={{ width: thumbWidth, height }} />;
        }
        return (
          <PageCanvas
            session={session}
            pageRef={page}
            width={thumbWidth}
            height={height}
            tracker={tracker}
            debounceMs={0}
            formsInBitmap
            lane="thumb"
            className="thumb-page"
            layers={(visible) =>
              visible ? <StaticLayer session={session} pageRef={page} k={thumbWidth / shown.width} /> : null
            }
          />
        );
      }),
    [session, tracker, sizesVersion, near], // eslint-disable-line react-hooks/exhaustive-deps
  );

  return (
    <div ref={railRef} className="thumb-rail" onScroll={followRail}>
      {session.pages.map((page, i) => {
        const cls = ["thumb"];
        if (i === current) cls.push("current");
        if (selected.has(page.key)) cls.push("selected");
        if (drag?.keys.has(page.key)) cls.push("drag-src");
        return (
          <button
            key={page.key}
            type="button"
            className={cls.join(" ")}
            aria-label={`Page ${i + 1}`}
            {...tooltip(`Page ${i + 1}`, "right")}
            data-index={i}
            onPointerDown={(e) => onPointerDown(e, i)}
            onClick={(e) => {
              if (suppressClick.current) return;
              const r = clickSelection(keys, selected, anchor.current, i, {
                shift: e.shiftKey,
                ctrl: e.ctrlKey || e.metaKey,
              });
              anchor.current = r.anchor;
              onSelect(r.selected);
              if (r.navigate) onNavigate(i);
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              if (!selected.has(page.key)) {
                anchor.current = i;
                onSelect(new Set([page.key]));
              }
              onMenu?.(e.clientX, e.clientY, i);
            }}
          >
            {pictures[i]}
            <span className="thumb-num">{i + 1}</span>
          </button>
        );
      })}
      {drag && (
        <>
          <div className="thumb-drop-line" style={{ top: drag.lineY }} />
          <div className="thumb-drag-chip" style={{ left: drag.x + 14, top: drag.y + 10 }}>
            {dragChipText(drag.keys.size)}
          </div>
        </>
      )}
    </div>
  );
}
