import { onDocClosed } from "./docLifecycle";
import { readJson, readKey, writeKey } from "./localStore";
// How documents are shown: the default view of new documents, the view
// remembered per file, the in-memory view of each open document, night mode
// and snapping. Reads never fail (defaults), writes ignore storage failures.

export type ZoomMode = "width" | "page" | "custom";
export type PageLayout = "single" | "spread" | "cover";

export interface ZoomSetting {
  mode: ZoomMode;
  value: number;
}

export interface DefaultView {
  zoom: ZoomSetting;
  layout: PageLayout;
}

/** The settings page's form of the default view; "actual" is custom at factor 1. */
export interface DefaultViewSetting {
  zoom: "width" | "page" | "actual";
  layout: PageLayout;
}

export interface FileView {
  page: number;
  zoom: ZoomSetting;
  layout: PageLayout;
  t: number;
}

export interface DocView {
  zoom: ZoomSetting;
  layout: PageLayout;
  scrollTop: number;
  scrollLeft: number;
}

export const defaultViewKey = "vno-pdf-default-view";
export const fileViewsKey = "vno-pdf-file-views";
export const nightKey = "vno-pdf-night";
export const snapKey = "vno-pdf-snap";

/** Keeps the stored map of remembered views small. */
export const maxFileViews = 200;

const layouts: readonly PageLayout[] = ["single", "spread", "cover"];
const zoomModes: readonly ZoomMode[] = ["width", "page", "custom"];

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// ---- default view ------------------------------------------------------------------

export function loadDefaultView(): DefaultView {
  const stored = readJson(defaultViewKey);
  const record = isRecord(stored) ? stored : {};
  const zoom: ZoomSetting =
    record.zoom === "page"
      ? { mode: "page", value: 1 }
      : record.zoom === "actual"
        ? { mode: "custom", value: 1 }
        : { mode: "width", value: 1 };
  const layout = layouts.includes(record.layout as PageLayout) ? (record.layout as PageLayout) : "single";
  return { zoom, layout };
}

export function defaultViewSetting(): DefaultViewSetting {
  const view = loadDefaultView();
  const zoom = view.zoom.mode === "page" ? "page" : view.zoom.mode === "custom" ? "actual" : "width";
  return { zoom, layout: view.layout };
}

export function saveDefaultView(value: DefaultViewSetting): void {
  writeKey(defaultViewKey, JSON.stringify({ zoom: value.zoom, layout: value.layout }));
}

// ---- views of open documents ---------------------------------------------------------

const docViews = new Map<string, DocView>();

function initialDocView(): DocView {
  return { zoom: { mode: "width", value: 1 }, layout: "single", scrollTop: 0, scrollLeft: 0 };
}

export function getDocView(docId: string): DocView | undefined {
  return docViews.get(docId);
}

export function setDocView(docId: string, fields: Partial<DocView>): void {
  docViews.set(docId, { ...(docViews.get(docId) ?? initialDocView()), ...fields });
}

export function dropDocView(docId: string): void {
  docViews.delete(docId);
}

onDocClosed(dropDocView);

// ---- views remembered per file -------------------------------------------------------

// Keyed by the path exactly as given: on Linux two paths that differ in case
// are two files, and must not share a remembered page.
function readFileViews(): Record<string, unknown> {
  const stored = readJson(fileViewsKey);
  return isRecord(stored) ? { ...stored } : {};
}

function validFileView(value: unknown): FileView | null {
  if (!isRecord(value)) return null;
  const { page, zoom, layout, t } = value;
  if (typeof page !== "number" || !Number.isFinite(page) || page < 0) return null;
  if (!isRecord(zoom) || !zoomModes.includes(zoom.mode as ZoomMode)) return null;
  if (typeof zoom.value !== "number" || !Number.isFinite(zoom.value) || zoom.value <= 0) return null;
  if (!layouts.includes(layout as PageLayout)) return null;
  return {
    page,
    zoom: { mode: zoom.mode as ZoomMode, value: zoom.value },
    layout: layout as PageLayout,
    t: typeof t === "number" ? t : 0,
  };
}

export function loadFileView(path: string): FileView | null {
  const views = readFileViews();
  return Object.prototype.hasOwnProperty.call(views, path) ? validFileView(views[path]) : null;
}

/** The remembered page of a view, within a document of `pageCount` pages. */
export function fileViewPage(view: FileView, pageCount: number): number {
  return Math.min(Math.max(0, view.page), Math.max(0, pageCount - 1));
}

function storedAt(value: unknown): number {
  return isRecord(value) && typeof value.t === "number" ? value.t : 0;
}

export function saveFileView(path: string, view: Omit<FileView, "t"> & { t?: number }): void {
  const views = readFileViews();
  // Re-inserted so the newest entry also comes last in the stored text.
  delete views[path];
  views[path] = { page: view.page, zoom: { ...view.zoom }, layout: view.layout, t: Date.now() };
  const paths = Object.keys(views);
  if (paths.length > maxFileViews) {
    const oldest = paths.sort((a, b) => storedAt(views[a]) - storedAt(views[b]));
    for (const p of oldest.slice(0, paths.length - maxFileViews)) delete views[p];
  }
  writeKey(fileViewsKey, JSON.stringify(views));
}

// ---- night mode and snapping -------------------------------------------------------

export function loadNightMode(): boolean {
  return readKey(nightKey) === "1";
}

export function saveNightMode(on: boolean): void {
  writeKey(nightKey, on ? "1" : "0");
}

export function loadSnapSetting(): boolean {
  return readKey(snapKey) !== "0";
}

export function saveSnapSetting(on: boolean): void {
  writeKey(snapKey, on ? "1" : "0");
}
