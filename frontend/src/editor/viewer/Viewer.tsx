// The scrolling view of one open document: pages in rows at the current
// zoom, each drawn only near view, with its layers stacked on top.

import { forwardRef, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import type { ReactNode } from "react";

import type { Doc, PageRef } from "../../model/model";
import { getDocView, setDocView } from "../../core/viewPrefs";
import { pageToDisplay, pxPerPt } from "../../model/geometry";
import { pageBox, pageGeometry } from "../../model/model";
import type { PageHit } from "../../model/text/textFind";
import { useOptionalEditor } from "../objects/editorStore";
import { FormLayer } from "../layers/FormLayer";
import { LinkLayer } from "../layers/LinkLayer";
import type { LinkTarget } from "../layers/destinations";
import { PageCanvas } from "./PageCanvas";
import { usePageSizesVersion } from "./pageSizes";
import { TextEditLayer } from "../layers/TextEditLayer";
import { TextLayer } from "../layers/TextLayer";
import { useElementSize } from "./useElementSize";
import {
  anchoredScroll,
  contentHeight,
  effectiveZoom,
  followScroll,
  layoutRows,
  marginY,
  pageSizes,
  placePages,
  placeScroll,
  rowAt,
  slotDistance,
  viewWindows,
  wheelZoom,
} from "./viewerLayout";
import type { LayoutMode, ViewWindows, ZoomSetting } from "./viewerLayout";

// Boxes are built this far beyond the view (and at least a view's height):
// past the margin at which pages start drawing, so a box exists before it
// needs its picture.
const boxMarginPx = 1600;
const drawMarginPx = 1000;
// Rows of empty slots kept either side of the built boxes.
const slotRowsAround = 200;

export interface ViewerHandle {
  scrollToPage(index: number): void;
  scrollToPoint(index: number, x: number | null, y: number | null): void;
  revealRect(index: number, rect: { x: number; y: number; width: number; height: number }): void;
  getLocation(): { index: number; dy: number } | null;
  setLocation(index: number, dy: number): void;
}

/** A layer another part of the editor puts in its place in a visible page's stack. */
export type PageLayer = (page: PageRef, index: number, k: number) => ReactNode;

/** The find hits of each page, by page key. */
export type PageHits = ReadonlyMap<string, readonly PageHit[]>;

export interface ViewerProps {
  session: Doc;
  zoom: ZoomSetting;
  layoutMode: LayoutMode;
  night?: boolean;
  initialPage?: number;
  onZoom?: (zoom: ZoomSetting) => void;
  onPageChange?: (index: number) => void;
  onScaleChange?: (zoom: number) => void;
  onLink?: (target: LinkTarget) => void;
  hits?: PageHits;
  /** The page decorations, bottom of the stack. */
  decorations?: PageLayer;
  /** The added objects and their gestures, top of the stack. */
  interaction?: PageLayer;
}

export const Viewer = forwardRef<ViewerHandle, ViewerProps>(function Viewer(
  { session, zoom, layoutMode, night, initialPage, onZoom, onPageChange, onScaleChange, onLink, hits, decorations, interaction },
  ref,
) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const view = useElementSize(scrollRef);
  const anchor = useRef<{ x: number; y: number } | null>(null);
  // The zoom, rows and view size the last anchoring saw, and the scroll offsets
  // the user last had: once the new layout is in the page, the engine has
  // already clamped scrollTop to the shorter content.
  const prev = useRef<{ z: number; rowTops: number[]; w: number; h: number } | null>(null);
  const lastScroll = useRef<{ top: number; left: number } | null>(null);
  const current = useRef(initialPage ?? 0);
  const editing = useOptionalEditor() !== null;

  const sizesVersion = usePageSizesVersion();
  const sizes = useMemo(() => pageSizes(session), [session, sizesVersion]); // eslint-disable-line react-hooks/exhaustive-deps
  const rows = useMemo(() => layoutRows(session.pages.length, layoutMode), [session.pages.length, layoutMode]);
  const z = useMemo(() => effectiveZoom(zoom, rows, sizes, view.w, view.h), [zoom, rows, sizes, view.w, view.h]);
  const k = z * pxPerPt;
  const layout = useMemo(() => placePages(rows, sizes, k, view.w), [rows, sizes, k, view.w]);

  // The document's pixel at the scrolled content's top (see `followScroll`):
  // zero but for documents taller than the page can lay out. Every place
  // below reads and sets the view's top in the document's own pixels.
  const [offset, setOffset] = useState(0);
  const offsetRef = useRef(0);
  const domTopSeen = useRef(0);
  const viewTop = () => (scrollRef.current?.scrollTop ?? 0) + offsetRef.current;
  const setViewTop = (top: number) => {
    const el = scrollRef.current;
    if (!el) return;
    const place = placeScroll(top, layout.totalH, el.clientHeight);
    offsetRef.current = place.offset;
    el.scrollTop = place.domTop;
    domTopSeen.current = el.scrollTop;
    setOffset(place.offset);
  };

  // The rows whose boxes exist and the rows that draw, followed from the
  // scroll position after every render and every scroll; the rest of the
  // document is empty slots. The view's place as last seen orders the drawings.
  const [win, setWin] = useState<ViewWindows>(() => ({ built: { first: 0, last: -1 }, near: { first: 0, last: -1 } }));
  const seen = useRef({ top: 0, h: 0 });
  const followWindow = (now = false) => {
    const el = scrollRef.current;
    if (!el) return;
    const h = el.clientHeight;
    const top = viewTop();
    seen.current = { top, h };
    const next = viewWindows(layout, top, h, Math.max(boxMarginPx, h), drawMarginPx);
    const same = (a: ViewWindows) =>
      a.built.first === next.built.first &&
      a.built.last === next.built.last &&
      a.near.first === next.near.first &&
      a.near.last === next.near.last;
    if (same(win)) return;
    const update = () => setWin((was) => (same(was) ? was : next));
    // From a scroll, the boxes that came into view are built, shown and ask
    // for their drawings in the same task, not a frame or two later.
    if (now) flushSync(update);
    else update();
  };

  const scaleCb = useRef(onScaleChange);
  scaleCb.current = onScaleChange;
  useEffect(() => scaleCb.current?.(z), [z]);

  // Keep the spot under the pointer (or the view's centre) still while zooming;
  // through a resize, zoom or not, the spot at the old view's centre moves to
  // the new centre, so the reading position survives a smaller window.
  useLayoutEffect(() => {
    const el = scrollRef.current;
    const was = prev.current;
    if (view.w <= 0) return;
    prev.current = { z, rowTops: layout.rowTops, w: view.w, h: view.h };
    if (!el || was === null || (was.z === z && was.w === view.w && was.h === view.h)) return;
    const pointer = anchor.current;
    anchor.current = null;
    const from = lastScroll.current ?? { top: viewTop(), left: el.scrollLeft };
    const next = anchoredScroll(
      from.top,
      from.left,
      { rowTops: was.rowTops, k: was.z * pxPerPt, ax: pointer?.x ?? was.w / 2, ay: pointer?.y ?? was.h / 2 },
      { rowTops: layout.rowTops, k, ax: pointer?.x ?? view.w / 2, ay: pointer?.y ?? view.h / 2 },
    );
    setViewTop(next.top);
    el.scrollLeft = next.left;
    lastScroll.current = { top: viewTop(), left: el.scrollLeft };
  }, [z, view.w, view.h]); // eslint-disable-line react-hooks/exhaustive-deps

  const scrollToPage = (index: number) => {
    const el = scrollRef.current;
    if (!el || index < 0 || index >= session.pages.length) return;
    setViewTop(layout.rowTops[layout.rowOf[index]] - marginY / 2);
    // The boxes at the new place are built now, not when the scroll event comes.
    followWindow();
  };

  // Restore the remembered position once measured, and on every document change.
  const restoredFor = useRef<string | null>(null);
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el || view.w <= 0 || restoredFor.current === session.id) return;
    restoredFor.current = session.id;
    const memo = getDocView(session.id);
    if (memo && (memo.scrollTop !== 0 || memo.scrollLeft !== 0)) {
      setViewTop(memo.scrollTop);
      el.scrollLeft = memo.scrollLeft;
    } else if (initialPage) {
      scrollToPage(initialPage);
    }
  });

  const lastLayout = useRef(layoutMode);
  useLayoutEffect(() => {
    if (lastLayout.current === layoutMode) return;
    lastLayout.current = layoutMode;
    scrollToPage(current.current);
  });

  // After the effects above have put the scroll position back.
  useLayoutEffect(followWindow);

  const onScroll = () => {
    const el = scrollRef.current;
    if (!el) return;
    const place = followScroll(el.scrollTop, domTopSeen.current, offsetRef.current, layout.totalH, el.clientHeight);
    if (place.domTop !== el.scrollTop) el.scrollTop = place.domTop;
    domTopSeen.current = el.scrollTop;
    if (place.offset !== offsetRef.current) {
      offsetRef.current = place.offset;
      // The boxes move to the new offset in the same task as the scroll.
      flushSync(() => setOffset(place.offset));
    }
    followWindow(true);
    const top = viewTop();
    const row = rowAt(layout.rowTops, top + 0.3 * el.clientHeight);
    const index = rows.length ? rows[row][0] : 0;
    current.current = index;
    lastScroll.current = { top, left: el.scrollLeft };
    onPageChange?.(index);
    setDocView(session.id, { scrollTop: top, scrollLeft: el.scrollLeft });
  };

  // Ctrl+wheel zooms here instead of scrolling or zooming the whole page.
  const wheelState = useRef({ z, onZoom });
  wheelState.current = { z, onZoom };
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      // A purely sideways movement scrolls sideways, Ctrl or not.
      if (!e.ctrlKey || e.deltaY === 0) return;
      e.preventDefault();
      const { z: cur, onZoom: cb } = wheelState.current;
      const next = wheelZoom(cur, e.deltaY);
      if (next === cur) return;
      const r = el.getBoundingClientRect();
      anchor.current = { x: e.clientX - r.left, y: e.clientY - r.top };
      cb?.({ mode: "custom", value: next });
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  useImperativeHandle(ref, () => ({
    scrollToPage,
    scrollToPoint(index, x, y) {
      const el = scrollRef.current;
      const page = session.pages[index];
      if (!el || !page) return;
      if (y === null) return scrollToPage(index);
      const slot = layout.slot(index);
      if (!slot) return;
      const d = pageToDisplay(pageGeometry(session, page), x ?? 0, y);
      const px = slot.left + d.x * k;
      setViewTop(slot.top + d.y * k - 8);
      if (x !== null && (px < el.scrollLeft || px > el.scrollLeft + el.clientWidth - 24)) el.scrollLeft = px - 24;
      followWindow();
    },
    revealRect(index, rect) {
      const el = scrollRef.current;
      const page = session.pages[index];
      if (!el || !page) return;
      const g = pageGeometry(session, page);
      const slot = layout.slot(index);
      if (!slot) return;
      const a = pageToDisplay(g, rect.x, rect.y);
      const b = pageToDisplay(g, rect.x + rect.width, rect.y + rect.height);
      const top = slot.top + Math.min(a.y, b.y) * k;
      const bottom = slot.top + Math.max(a.y, b.y) * k;
      const left = slot.left + Math.min(a.x, b.x) * k;
      const right = slot.left + Math.max(a.x, b.x) * k;
      const at = viewTop();
      if (top < at + 40 || bottom > at + el.clientHeight - 40) setViewTop((top + bottom) / 2 - el.clientHeight / 2);
      if (left < el.scrollLeft + 40 || right > el.scrollLeft + el.clientWidth - 40)
        el.scrollLeft = (left + right) / 2 - el.clientWidth / 2;
      followWindow();
    },
    getLocation() {
      const el = scrollRef.current;
      if (!el || rows.length === 0) return null;
      const top = viewTop();
      const row = rowAt(layout.rowTops, top + 0.3 * el.clientHeight);
      return { index: rows[row][0], dy: (top - layout.rowTops[row]) / k };
    },
    setLocation(index, dy) {
      const el = scrollRef.current;
      if (!el || index < 0 || index >= session.pages.length) return;
      setViewTop(layout.rowTops[layout.rowOf[index]] + dy * k);
      followWindow();
    },
  }));

  // The page boxes change only with the document, the layout, the zoom and
  // the windows: a scroll that moves the current page re-renders the frame,
  // not a thousand boxes. The empty slots are made once per layout, so a
  // window that moves hands React the same elements for all but its boxes.
  const linkCb = useRef(onLink);
  linkCb.current = onLink;
  const hasLinks = !!onLink;
  // Empty slots stand for the pages a few hundred rows either side of the
  // built ones, for whatever looks pages up by their element; a long
  // document beyond them has no element at all, so opening or scrolling a
  // hundred thousand pages costs the same few hundred elements as a short one.
  const slotRange = useMemo(
    () => ({
      first: Math.max(0, win.built.first - slotRowsAround),
      last: Math.min(rows.length - 1, Math.max(win.built.last, 0) + slotRowsAround),
    }),
    [win.built.first, win.built.last, rows.length],
  );
  const emptySlots = useMemo(() => {
    const slots: ReactNode[] = [];
    for (let r = slotRange.first; r <= slotRange.last; r++) {
      for (const i of rows[r]!) {
        const page = session.pages[i];
        const slot = layout.slot(i);
        if (!page || !slot) continue;
        slots.push(
          <div
            key={page.key}
            className="page-box page-main page-slot"
            data-page={page.key}
            data-index={i}
            style={{ position: "absolute", left: slot.left, top: slot.top - offset, width: slot.w, height: slot.h }}
          />,
        );
      }
    }
    return slots;
  }, [session.pages, layout, rows, slotRange, offset]);
  const pageBoxes = useMemo(() => {
    const boxes = emptySlots.slice();
    const { built, near } = win;
    // Slot positions by page index: the first row of the slot range starts at 0.
    const firstSlot = rows[slotRange.first]?.[0] ?? 0;
    for (let r = Math.max(0, built.first); r <= Math.min(built.last, rows.length - 1); r++) {
      for (const i of rows[r]) {
        const page = session.pages[i];
        const slot = layout.slot(i);
        if (!page || !slot) continue;
        boxes[i - firstSlot] = (
          <PageCanvas
            index={i}
            key={page.key}
            session={session}
            pageRef={page}
            width={slot.w}
            height={slot.h}
            near={r >= near.first && r <= near.last}
            distance={() => slotDistance(slot, seen.current.top, seen.current.h)}
            className="page-main"
            style={{ position: "absolute", left: slot.left, top: slot.top - offset }}
            layers={(visible, ready) =>
              visible ? (
                <>
                  {decorations?.(page, i, k)}
                  {ready && page.kind === "src" && session.sources[page.srcId] && (
                    <TextLayer session={session} pageRef={page} k={k} hits={hits?.get(page.key)} />
                  )}
                  {ready && page.kind === "src" && hasLinks && (
                    <LinkLayer session={session} pageRef={page} k={k} onLink={(t) => linkCb.current?.(t)} />
                  )}
                  {ready && page.kind === "src" && session.sources[page.srcId]?.hasForms && (
                    <FormLayer
                      session={session}
                      pageRef={page}
                      k={k}
                      rotation={pageBox(session, page).rotation}
                      visible={visible}
                    />
                  )}
                  {editing && <TextEditLayer session={session} pageRef={page} k={k} />}
                  {interaction?.(page, i, k)}
                </>
              ) : null
            }
          />
        );
      }
    }
    return boxes;
  }, [emptySlots, slotRange, offset, session, layout, rows, k, decorations, interaction, editing, hasLinks, hits, win]);

  return (
    <div ref={scrollRef} className={night ? "viewer night" : "viewer"} onScroll={onScroll}>
      <div className="viewer-pages" style={{ width: layout.contentW, height: contentHeight(layout.totalH) }}>
        {pageBoxes}
      </div>
    </div>
  );
});
