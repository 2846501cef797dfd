// The renderer's worker takes longer to turn a page into drawing operators
// than the editor takes to build its first frame, so the start asks for the
// operators of the page it is about to show as soon as the document is read:
// a drawing task that never paints (it holds at its first slice) keeps the
// renderer's operator list coming, and the viewer's own drawing of that page,
// with the same intent, takes the list over. The held task goes once that
// drawing has started, or after a while when none does. One at a time: of
// several files opened together the last one shows, and the others must not
// keep the worker from it.
import type { PDFPageProxy, RenderTask } from "pdfjs-dist";

import type { Doc } from "../../model/model";
import { getPageProxy } from "../loader";
import { pdfjsLib } from "./pdfjs";
import { fileViewPage, loadFileView } from "../viewPrefs";

/** A held task nobody took over is dropped after this long. */
export const drawingAheadMs = 3000;

let held: { proxy: PDFPageProxy; task: RenderTask; timer: ReturnType<typeof setTimeout> } | null = null;

/** Starts the renderer's operators of `proxy` coming, for the viewer's drawing to take over. */
export function drawAhead(proxy: PDFPageProxy): void {
  if (held?.proxy === proxy) return;
  if (held) dropDrawingAhead(held.proxy);
  const canvas = document.createElement("canvas");
  canvas.width = 1;
  canvas.height = 1;
  const task = proxy.render({
    canvas,
    viewport: proxy.getViewport({ scale: 0.01 }),
    // The viewer's mode: the rendering intent, and so the operator list, is the same.
    annotationMode: pdfjsLib.AnnotationMode.ENABLE_FORMS,
  });
  // Never paints: each slice waits for a go that never comes.
  task.onContinue = () => {};
  task.promise.catch(() => {});
  held = { proxy, task, timer: setTimeout(() => dropDrawingAhead(proxy), drawingAheadMs) };
}

/** The page's own drawing has started, or isn't coming: its held task goes. */
export function dropDrawingAhead(proxy: PDFPageProxy): void {
  if (held?.proxy !== proxy) return;
  const { task, timer } = held;
  held = null;
  clearTimeout(timer);
  task.cancel();
}

/** The page a newly opened document shows first: its file's remembered page, else the first. */
export function firstShownPage(doc: Doc): number {
  const view = doc.path ? loadFileView(doc.path) : null;
  return view ? fileViewPage(view, doc.pages.length) : 0;
}

/** Asks ahead for the operators of the page `doc` opens on. */
export async function drawFirstPageAhead(doc: Doc): Promise<void> {
  const page = doc.pages[firstShownPage(doc)];
  if (page?.kind !== "src") return;
  const source = doc.sources[page.srcId];
  if (!source) return;
  drawAhead(await getPageProxy(source.pdf, page.srcIndex));
}
