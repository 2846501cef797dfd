// The workspace's view of its document: zoom, layout, night reading,
// snapping, the current page and the thumbnail selection, with the view
// remembered for this run and for the document's file.

import { useEffect, useState } from "react";

import {
  fileViewPage,
  getDocView,
  loadDefaultView,
  loadFileView,
  loadNightMode,
  loadSnapSetting,
  saveFileView,
  saveNightMode,
  saveSnapSetting,
  setDocView,
} from "../../core/viewPrefs";
import type { ZoomSetting } from "../../core/viewPrefs";
import type { Doc } from "../../model/model";
import type { LayoutMode } from "../viewer/viewerLayout";

export interface StartView {
  zoom: ZoomSetting;
  layout: LayoutMode;
  page?: number;
}

/** This run's view of the document, else the one remembered for its file, else the default. */
export function startView(doc: Doc): StartView {
  const memo = getDocView(doc.id);
  if (memo) return { zoom: memo.zoom, layout: memo.layout };
  const remembered = doc.path ? loadFileView(doc.path) : null;
  if (remembered) return { zoom: remembered.zoom, layout: remembered.layout, page: fileViewPage(remembered, doc.pages.length) };
  const d = loadDefaultView();
  return { zoom: d.zoom, layout: d.layout };
}

// A file's remembered view is written once the view has been still this long.
const fileViewDelayMs = 400;

export interface WorkspaceView {
  /** Where the view started. */
  view: StartView;
  zoom: ZoomSetting;
  setZoom(zoom: ZoomSetting): void;
  layout: LayoutMode;
  setLayout(layout: LayoutMode): void;
  night: boolean;
  toggleNight(): void;
  snap: boolean;
  toggleSnap(): void;
  /** The current page's index. */
  current: number;
  setCurrent(index: number): void;
  /** The viewer's zoom factor as drawn (a fit mode's too). */
  scale: number;
  setScale(scale: number): void;
  /** The selected thumbnails' page keys. */
  thumbs: Set<string>;
  setThumbs(keys: Set<string>): void;
}

export function useWorkspaceView(doc: Doc): WorkspaceView {
  const [view] = useState(() => startView(doc));
  const [zoom, setZoom] = useState<ZoomSetting>(view.zoom);
  const [layout, setLayout] = useState<LayoutMode>(view.layout);
  const [night, setNight] = useState(loadNightMode);
  const [snap, setSnap] = useState(loadSnapSetting);
  const [current, setCurrent] = useState(view.page ?? 0);
  const [scale, setScale] = useState(zoom.value);
  const [thumbs, setThumbs] = useState<Set<string>>(() => new Set());

  useEffect(() => setDocView(doc.id, { zoom, layout }), [doc.id, zoom, layout]);
  useEffect(() => {
    const path = doc.path;
    if (!path) return;
    const timer = setTimeout(() => saveFileView(path, { page: current, zoom, layout }), fileViewDelayMs);
    return () => clearTimeout(timer);
  }, [doc.path, current, zoom, layout]);

  // Pages gone from the document leave the thumbnail selection; the current page stays in range.
  // An empty selection, as every document opens with, has nothing to drop:
  // a long document's keys are only read for a selection that may lose some.
  useEffect(() => {
    setThumbs((sel) => {
      if (sel.size === 0) return sel;
      const keys = new Set(doc.pages.map((p) => p.key));
      return [...sel].every((k) => keys.has(k)) ? sel : new Set([...sel].filter((k) => keys.has(k)));
    });
    setCurrent((c) => Math.max(0, Math.min(c, doc.pages.length - 1)));
  }, [doc.pages]);

  return {
    view,
    zoom,
    setZoom,
    layout,
    setLayout,
    night,
    toggleNight: () => {
      saveNightMode(!night);
      setNight(!night);
    },
    snap,
    toggleSnap: () => {
      saveSnapSetting(!snap);
      setSnap(!snap);
    },
    current,
    setCurrent,
    scale,
    setScale,
    thumbs,
    setThumbs,
  };
}
