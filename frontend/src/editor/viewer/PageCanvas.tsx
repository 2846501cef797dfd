// One page box: draws its page while it is near view, frees the bitmap when
// it leaves, and stacks the page's layers over the bitmap.

import { useEffect, useRef, useState } from "react";
import type { CSSProperties, ReactNode } from "react";

import type { Doc, PageRef } from "../../model/model";
import { isRenderCancelled, releaseCanvas, renderPageToCanvas } from "./pageRender";
import type { RenderHandle } from "./pageRender";
import { afterPaint } from "../../core/afterPaint";
import { showPage } from "../../core/loader";
import { markOpen } from "../../core/openMarks";
import { pageSlowMs } from "../../core/timeLimit";
import { keepPreview, showPreview } from "./pagePreviews";
import { distanceFromScreen, queueRender } from "./renderQueue";
import type { RenderLane } from "./renderQueue";

export interface PageCanvasProps {
  session: Doc;
  pageRef: PageRef;
  width: number;
  height: number;
  /** Whether the box is near view, as its owner knows from its layout. */
  near: boolean;
  /** CSS pixels from the view, when the owner knows it; else measured from the box. */
  distance?: () => number;
  debounceMs?: number;
  className?: string;
  style?: CSSProperties;
  /**
   * The layers over the bitmap. `ready` comes once the page's first drawing
   * has landed (or failed): layers that ask the renderer for more (text,
   * links, fields) wait for it, so they don't hold up the picture itself.
   */
  layers?: (visible: boolean, ready: boolean) => ReactNode;
  formsInBitmap?: boolean;
  /** "thumb" draws after every waiting page of the viewer; default "view". */
  lane?: RenderLane;
  /** The page's place in the document, kept on the box for whoever looks a page up. */
  index?: number;
}

export const pageErrorText = "This page could not be drawn.";
export const pageSlowText = "This page is still drawing…";

// Sources get a serial per object, so a source replaced under the same id counts as new.
const sourceSerials = new WeakMap<object, number>();
let nextSerial = 1;
function serialOf(o: object): number {
  let s = sourceSerials.get(o);
  if (s === undefined) {
    s = nextSerial++;
    sourceSerials.set(o, s);
  }
  return s;
}

/**
 * What the picture shows, whatever its size: the page, its source, its form
 * values where it has fields, its turn and crop, and whether the fields are
 * drawn into the bitmap (only that differs between the two kinds of drawing).
 */
export function pictureInputs(doc: Doc, page: PageRef, formsInBitmap = false): string {
  const parts: unknown[] = [page.key];
  if (page.kind === "src") {
    const source = doc.sources[page.srcId];
    // The size too: a page's own size can arrive after its stand-in was drawn.
    const size = source?.sizes[page.srcIndex];
    parts.push("src", page.srcId, source ? serialOf(source) : 0, page.srcIndex, size ? [size.width, size.height, size.rotate] : null);
    if (source?.hasForms) {
      const prefix = `${page.srcId}::`;
      const values = Object.keys(doc.formValues)
        .filter((k) => k.startsWith(prefix))
        .sort()
        .map((k) => [k, doc.formValues[k]]);
      parts.push(values, formsInBitmap);
    }
  } else {
    parts.push("blank", page.width, page.height);
  }
  parts.push(page.rotation, page.crop ?? null);
  return JSON.stringify(parts);
}

/** Everything the bitmap depends on, joined into one comparable text. */
export function drawingInputs(doc: Doc, page: PageRef, width: number, ratio: number): string {
  return JSON.stringify([pictureInputs(doc, page), Math.round(width), ratio]);
}

export function PageCanvas({
  session,
  pageRef,
  width,
  height,
  near,
  distance,
  debounceMs = 120,
  className,
  style,
  layers,
  formsInBitmap = false,
  lane = "view",
  index,
}: PageCanvasProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const drawn = useRef<string | null>(null);
  // The inputs whose drawing failed while the box had no picture to keep.
  const [failed, setFailed] = useState<string | null>(null);
  // The inputs whose drawing has taken long while the box had no picture.
  const [slow, setSlow] = useState<string | null>(null);
  // Whether a drawing has landed or failed since the box came near view.
  const [ready, setReady] = useState(false);
  const visible = near;
  const ratio = (typeof window !== "undefined" && window.devicePixelRatio) || 1;
  const inputs = drawingInputs(session, pageRef, width, ratio);
  const picture = pictureInputs(session, pageRef, formsInBitmap);

  // While the box is near view its renderer page keeps what it parsed; after, it is freed.
  const source = pageRef.kind === "src" ? session.sources[pageRef.srcId] : undefined;
  const srcIndex = pageRef.kind === "src" ? pageRef.srcIndex : -1;
  useEffect(() => {
    if (!visible || !source) return;
    return showPage(source.pdf, srcIndex);
  }, [visible, source, srcIndex]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    if (!visible) {
      releaseCanvas(canvas);
      drawn.current = null;
      setFailed(null);
      setSlow(null);
      setReady(false);
      return;
    }
    if (drawn.current === inputs) return;
    let handle: RenderHandle | null = null;
    let overtaken = false;
    let slowTimer: ReturnType<typeof setTimeout> | null = null;
    const settled = () => {
      if (slowTimer !== null) clearTimeout(slowTimer);
      slowTimer = null;
      if (!overtaken) setSlow(null);
    };
    // Nothing on screen yet: a small copy from an earlier drawing stands in
    // (failing that the rail's thumbnail, which differs only in drawing the
    // form fields into its bitmap), unless the page's own drawing or leaving
    // view comes first.
    if (drawn.current === null) {
      const wanted = () => !overtaken && drawn.current === null;
      if (!showPreview(picture, canvas, wanted)) showPreview(pictureInputs(session, pageRef, !formsInBitmap), canvas, wanted);
    }
    // The layers start their own work (text laid out, links read) only once
    // the new picture has been painted, so they never hold its frame back.
    let stopReady: (() => void) | null = null;
    const readySoon = () => {
      stopReady?.();
      stopReady = afterPaint(() => setReady(true));
    };
    // A failure leaves the previous picture; only an empty box shows the error.
    const fail = () => {
      if (!overtaken && drawn.current === null) setFailed(inputs);
      if (!overtaken) readySoon();
    };
    // A slow page (a huge scan on a slow machine, a page behind heavy ones)
    // says it is still being drawn and goes on: giving up would leave it
    // unviewable for good. A viewer page counts from when it asked, so one
    // waiting in line is never a blank page without a word; a thumbnail,
    // which waits behind every viewer page by design, from its drawing's start.
    const startSlowTimer = () => {
      if (slowTimer !== null) return;
      slowTimer = setTimeout(() => {
        slowTimer = null;
        if (!overtaken && drawn.current === null) setSlow(inputs);
      }, pageSlowMs);
    };
    const ask = () => {
      markOpen("drawing asked");
      if (lane === "view") startSlowTimer();
      handle = queueRender(lane, distance ?? (() => distanceFromScreen(boxRef.current)), () => {
        startSlowTimer();
        return renderPageToCanvas(session, pageRef, canvas, width, ratio, formsInBitmap);
      });
      handle.promise.then(
        () => {
          settled();
          drawn.current = inputs;
          setFailed(null);
          readySoon();
          keepPreview(picture, canvas);
        },
        (err) => {
          settled();
          if (isRenderCancelled(err)) return;
          console.error("render failed", err);
          fail();
        },
      );
    };
    // A box with nothing drawn asks at once, in the same commit as the boxes
    // that came into view with it, so the queue can order them all; a redraw
    // waits until the size has settled.
    let timer: ReturnType<typeof setTimeout> | null = null;
    if (drawn.current === null) ask();
    else timer = setTimeout(ask, debounceMs);
    return () => {
      overtaken = true;
      if (slowTimer !== null) clearTimeout(slowTimer);
      stopReady?.();
      if (timer !== null) clearTimeout(timer);
      handle?.cancel();
    };
    // `inputs` stands for the document and page; the objects change identity far more often.
  }, [visible, inputs, width, debounceMs, formsInBitmap, lane]); // eslint-disable-line react-hooks/exhaustive-deps

  const boxClass = className ? `page-box ${className}` : "page-box";
  return (
    <div ref={boxRef} className={boxClass} data-page={pageRef.key} data-index={index} style={{ ...style, width, height }}>
      {/* Empty until a picture lands: a new canvas would be 300 by 150 of nothing. */}
      <canvas ref={canvasRef} className="page-canvas" width={0} height={0} />
      {visible && failed === inputs && (
        <div className="page-error" role="alert">
          {pageErrorText}
        </div>
      )}
      {visible && slow === inputs && failed !== inputs && (
        <div className="page-slow" role="status">
          {pageSlowText}
        </div>
      )}
      {layers?.(visible, visible && ready)}
    </div>
  );
}
