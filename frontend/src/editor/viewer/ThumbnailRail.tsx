// The page rail beside the viewer: small pictures of every page, selection
// by click, and reordering (or handing pages to another document) by drag.
// Only the thumbnails near the rail's view are built; spacers of their size
// stand for the rest, so a long document costs a few dozen buttons.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import type { Doc } from "../../model/model";
import { displaySize } from "../../model/model";
import { tooltip } from "../../ui";
import { StaticLayer } from "../layers/DecorationsLayer";
import { PageCanvas } from "./PageCanvas";
import { usePageSizesVersion } from "./pageSizes";
import { clickSelection, dragChipText, dropInStack } from "./thumbSelection";
import { columnStack, slotDistance, stackSpacers, stackWindows } from "./viewerLayout";
import type { ColumnMetrics, ViewWindows } from "./viewerLayout";

export const thumbWidth = 112;

// Thumbnails are built this far above and below the rail's view; spacers
// stand for the rest. Those within the nearer margin draw, each a bitmap of
// the thumbnail's size, freed once it leaves the margin.
const pictureMarginPx = 1200;
const drawMarginPx = 600;

const noWindows: ViewWindows = { built: { first: 0, last: -1 }, near: { first: 0, last: -1 } };

// The rail's padding, the gap between thumbnails and what a thumbnail holds
// besides its picture (its border, padding and number), as the stylesheet
// lays them out; null while the rail shows no thumbnail to measure.
function measureRail(rail: HTMLElement): ColumnMetrics | null {
  const thumb = rail.querySelector<HTMLElement>(".thumb");
  const picture = thumb?.querySelector<HTMLElement>(".thumb-page");
  if (!thumb || !picture) return null;
  const style = getComputedStyle(rail);
  // Fractions count: a rounded half pixel a thumbnail is half a screen a thousand pages down.
  return {
    start: parseFloat(style.paddingTop) || 0,
    gap: parseFloat(style.rowGap) || 0,
    extra: thumb.getBoundingClientRect().height - picture.getBoundingClientRect().height,
  };
}

const sameMetrics = (a: ColumnMetrics | null, b: ColumnMetrics | null) =>
  a === b || (!!a && !!b && a.start === b.start && a.gap === b.gap && a.extra === b.extra);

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
  const anchor = useRef(0);
  const suppressClick = useRef(false);
  const [drag, setDrag] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  dragRef.current = drag;
  const keys = useMemo(() => session.pages.map((p) => p.key), [session.pages]);

  // Where every thumbnail lies, from the pages' sizes and the rail's
  // measured spacing: which thumbnails are built and which draw follow from
  // the scroll position alone, with no observer and no reading of every
  // button's place on each scroll.
  const sizesVersion = usePageSizesVersion();
  const heights = useMemo(
    () =>
      session.pages.map((page) => {
        const shown = displaySize(session, page);
        return (thumbWidth * shown.height) / shown.width;
      }),
    [session, sizesVersion], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const [metrics, setMetrics] = useState<ColumnMetrics | null>(null);
  const stack = useMemo(() => (metrics ? columnStack(heights, metrics) : null), [heights, metrics]);
  const [win, setWin] = useState<ViewWindows>(noWindows);
  const seen = useRef({ top: 0, h: 0 });
  const remeasure = () => {
    const rail = railRef.current;
    const next = rail && measureRail(rail);
    if (next) setMetrics((was) => (sameMetrics(was, next) ? was : next));
  };
  const followRail = () => {
    const rail = railRef.current;
    if (!rail) return;
    seen.current = { top: rail.scrollTop, h: rail.clientHeight };
    // Nothing is built until the first layout has measured the spacing.
    const next = stack
      ? stackWindows(stack, rail.scrollTop, rail.clientHeight, pictureMarginPx, drawMarginPx)
      : noWindows;
    const same = (a: ViewWindows) =>
      a.built.first === next.built.first &&
      a.built.last === next.built.last &&
      a.near.first === next.near.first &&
      a.near.last === next.near.last;
    setWin((was) => (same(was) ? was : next));
  };
  useLayoutEffect(() => {
    remeasure();
    followRail();
  });
  useEffect(() => {
    const onResize = () => followRail();
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  });
  // The thumbnails' numbers change height when the interface font arrives.
  useEffect(() => {
    void document.fonts?.ready.then(remeasure);
  }, []);

  useEffect(() => {
    const rail = railRef.current;
    if (!rail || dragRef.current || !stack || current >= heights.length) return;
    const top = stack.tops[current]!;
    const bottom = top + stack.heights[current]!;
    if (top < rail.scrollTop || bottom > rail.scrollTop + rail.clientHeight) {
      rail.scrollTop = top - (rail.clientHeight - (bottom - top)) / 2;
    }
  }, [current, stack]); // eslint-disable-line react-hooks/exhaustive-deps

  // Drop index and line position for a pointer at clientY, in rail content pixels.
  const measureDrop = (clientY: number) => {
    const rail = railRef.current!;
    if (!stack) return { drop: keys.length, lineY: 0 };
    return dropInStack(stack, clientY - rail.getBoundingClientRect().top + rail.scrollTop);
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
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      cancelAnimationFrame(frame);
    };
    // A drag the system took away (a touch turned into a scroll, a window
    // grab) moves nothing, and the next release anywhere drops nothing.
    const cancel = () => {
      stop();
      if (dragKeys) setDrag(null);
    };
    const up = (ev: PointerEvent) => {
      stop();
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
    window.addEventListener("pointercancel", cancel);
  };

  // Until the first layout has measured the spacing, one thumbnail stands
  // (as an empty box) to be measured.
  const shownRange = stack ? win.built : { first: 0, last: Math.min(0, keys.length - 1) };
  // The pictures change only with the document and the windows: moving the
  // current page or the selection re-renders the buttons, not every page box.
  const pictures = useMemo(
    () =>
      session.pages.slice(shownRange.first, shownRange.last + 1).map((page, at) => {
        const i = shownRange.first + at;
        const shown = displaySize(session, page);
        const height = heights[i]!;
        if (!stack) {
          return <div className="page-box thumb-page page-slot" data-page={page.key} style={{ width: thumbWidth, height }} />;
        }
        const slot = { left: 0, w: thumbWidth, top: stack.tops[i]!, h: height };
        return (
          <PageCanvas
            session={session}
            pageRef={page}
            width={thumbWidth}
            height={height}
            near={i >= win.near.first && i <= win.near.last}
            distance={() => slotDistance(slot, seen.current.top, seen.current.h)}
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
    [session, heights, stack, win], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const spacers =
    stack && metrics ? stackSpacers(stack, metrics.gap, shownRange.first, shownRange.last) : { before: 0, after: 0 };
  const spacer = (h: number) => (h > 0 ? <div className="thumb-spacer" aria-hidden style={{ height: h }} /> : null);

  return (
    <div ref={railRef} className="thumb-rail" onScroll={followRail}>
      {spacer(spacers.before)}
      {session.pages.slice(shownRange.first, shownRange.last + 1).map((page, at) => {
        const i = shownRange.first + at;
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
            {pictures[at]}
            <span className="thumb-num">{i + 1}</span>
          </button>
        );
      })}
      {spacer(spacers.after)}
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
