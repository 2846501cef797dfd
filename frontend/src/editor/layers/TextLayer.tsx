// The page's text as invisible, selectable text over the bitmap, and the
// find hits of the page drawn over it. Laid out once per page in page space
// at a fixed scale and sized by a CSS variable, so zooming never rebuilds it.
import { useEffect, useLayoutEffect, useRef } from "react";
import type { CSSProperties } from "react";

import type { TextContent } from "pdfjs-dist/types/src/display/api";

import { pdfjsLib } from "../../core/renderer/pdfjs";
import { pageTextContent } from "../../core/renderer/pageText";
import { pageBoxStyle } from "../../model/geometry";
import { pageGeometry, type Doc, type SrcPageRef } from "../../model/model";
import type { PageHit } from "../../model/text/textFind";
import { useOptionalEditor } from "../objects/editorStore";
import { registerTextLayer, type TextLayerGeometry } from "./textSelection";

export interface TextLayerProps {
  session: Doc;
  pageRef: SrcPageRef;
  k: number;
  hits?: readonly PageHit[];
}

// The renderer lays the text out at this scale; only the CSS scale follows the zoom.
const layoutScale = 2;

function isAbort(err: unknown): boolean {
  return !!err && typeof err === "object" && (err as { name?: unknown }).name === "AbortException";
}

export function TextLayer({ session, pageRef, k, hits }: TextLayerProps) {
  const active = (useOptionalEditor()?.tool ?? "select") === "select";
  const source = session.sources[pageRef.srcId];
  const rootRef = useRef<HTMLDivElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  const g = pageGeometry(session, pageRef);
  // The selection reads the newest geometry, not the one of the build.
  const geometry = useRef<TextLayerGeometry | null>(null);
  useLayoutEffect(() => {
    geometry.current = rootRef.current ? { pageKey: pageRef.key, g, k, box: rootRef.current } : null;
  });

  useEffect(() => {
    const container = layerRef.current;
    if (!container || !source) return;
    let live = true;
    let layer: InstanceType<typeof pdfjsLib.TextLayer> | null = null;
    let unregister: (() => void) | null = null;
    (async () => {
      const { page, content } = await pageTextContent(source, pageRef.srcIndex);
      if (!live || content.items.length === 0) return;
      layer = new pdfjsLib.TextLayer({
        // The cached content holds the renderer's own items and styles.
        textContentSource: content as unknown as TextContent,
        container,
        viewport: page.getViewport({ scale: layoutScale, rotation: 0 }),
      });
      await layer.render();
      if (!live) return;
      const end = document.createElement("div");
      end.className = "endOfContent";
      container.append(end);
      // The layer makes one span per item that has text, in order; marked-content items have none.
      const items = new Map<Element, number>();
      const spans = layer.textDivs;
      let next = 0;
      content.items.forEach((item, i) => {
        if (typeof item.str === "string" && next < spans.length) items.set(spans[next++]!, i);
      });
      unregister = registerTextLayer(
        container,
        end,
        () => geometry.current ?? { pageKey: pageRef.key, g, k, box: container },
        (span) => items.get(span),
      );
    })().catch((err) => {
      if (live && !isAbort(err)) console.error("text layer", err);
    });
    return () => {
      live = false;
      layer?.cancel();
      unregister?.();
      container.replaceChildren();
    };
    // Zoom and rotation only restyle the layer; its text is laid out once per page.
  }, [source, pageRef.srcIndex]); // eslint-disable-line react-hooks/exhaustive-deps

  const box = pageBoxStyle(g, k);
  const scale = { "--total-scale-factor": k, "--scale-round-x": "1px", "--scale-round-y": "1px" } as CSSProperties;
  return (
    <div ref={rootRef} className={active ? "tsl-root active" : "tsl-root"}>
      {hits && hits.length > 0 && (
        <div className="tsl-hits" style={box}>
          {hits.flatMap((hit, i) =>
            hit.rects.map((r, j) => (
              <div
                key={`${i}-${j}`}
                className={hit.current ? "find-hit current" : "find-hit"}
                style={{ left: r.x * k - 1, top: r.y * k - 1, width: r.width * k + 2, height: r.height * k + 2 }}
              />
            )),
          )}
        </div>
      )}
      <div className="tsl-text" style={{ ...box, ...scale }}>
        <div ref={layerRef} className="textLayer" />
      </div>
    </div>
  );
}
