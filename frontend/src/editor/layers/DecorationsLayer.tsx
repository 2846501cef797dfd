// Page numbers, header, footer, Bates numbers and the watermark of one page
// as the saved file will show them, laid out by the same functions the build
// worker writes them with; and the read-only picture of a page's additions
// that the thumbnails and the presentation view lay over their pictures.
import { useState } from "react";

import type { Doc, PageRef } from "../../model/model";
import { displaySize, pageGeometry } from "../../model/model";
import { pageBoxStyle } from "../../model/geometry";
import { hasDecorations, layoutDecorations, watermarkPositions, watermarkSize } from "../../model/layout";
import type { Decorations, ImageAsset } from "../../model/records";
import { fontMetricsLib, withFontMetrics } from "../objects/fontMetricsReady";
import { HighlightBlendLayer, isHighlightLike, objectBoxStyle, ObjectView } from "../objects/ObjectView";
import { TextEditCover } from "./TextEditLayer";

export const decorationFonts: Record<Decorations["font"], string> = {
  helvetica: '"Helvetica", "Arial", sans-serif',
  times: '"Times New Roman", "Times", serif',
  courier: '"Courier New", "Courier", monospace',
};

// One URL per image for as long as the image lives.
const imageUrls = new WeakMap<Uint8Array, string>();

export function watermarkImageUrl(image: ImageAsset): string {
  let url = imageUrls.get(image.bytes);
  if (!url) {
    url = URL.createObjectURL(new Blob([image.bytes as BlobPart], { type: image.mime }));
    imageUrls.set(image.bytes, url);
  }
  return url;
}

export interface DecorationsLayerProps {
  session: Doc;
  pageRef: PageRef;
  index: number;
  deco: Decorations;
}

// Decorations are measured; the layer shows once the metrics are in.
export const DecorationsLayer = withFontMetrics(function DecorationsLayer({ session, pageRef, index, deco }: DecorationsLayerProps) {
  const { standardFontMetrics } = fontMetricsLib();
  const [date] = useState(() => new Date().toLocaleDateString());
  const { width: Dw, height: Dh } = displaySize(session, pageRef);
  const texts = layoutDecorations(
    deco,
    { index, total: session.pages.length, filename: session.title, date },
    Dw,
    Dh,
    standardFontMetrics,
  );
  const wm = deco.watermark;
  const shows = wm.enabled && ((wm.kind === "text" && wm.text.trim() !== "") || (wm.kind === "image" && !!wm.image));
  const size = shows ? watermarkSize(deco, Dw, standardFontMetrics) : { w: 0, h: 0 };
  const centres = shows ? watermarkPositions(deco, Dw, Dh, size.w, size.h) : [];
  if (texts.length === 0 && centres.length === 0) return null;
  const family = decorationFonts[deco.font] ?? decorationFonts.helvetica;
  const wmText = standardFontMetrics(deco.font, true, false).encodable(wm.text);
  return (
    <svg
      className={wm.under ? "deco-layer under" : "deco-layer"}
      viewBox={`0 0 ${Dw} ${Dh}`}
      preserveAspectRatio="none"
      aria-hidden="true"
    >
      {centres.length > 0 && (
        <g opacity={wm.opacity}>
          {centres.map((c, i) => (
            <g key={i} transform={`translate(${c.cx} ${c.cy}) rotate(${-wm.rotation})`}>
              {wm.kind === "image" && wm.image ? (
                <image
                  href={watermarkImageUrl(wm.image)}
                  x={-size.w / 2}
                  y={-size.h / 2}
                  width={size.w}
                  height={size.h}
                  preserveAspectRatio="none"
                />
              ) : (
                <text
                  x={-size.w / 2}
                  y={size.h / 2}
                  fill={wm.color}
                  fontFamily={family}
                  fontWeight={700}
                  fontSize={wm.size}
                  style={{ fontKerning: "none", whiteSpace: "pre" }}
                >
                  {wmText}
                </text>
              )}
            </g>
          ))}
        </g>
      )}
      {texts.map((t, i) => (
        <text
          key={i}
          x={t.x}
          y={t.baseline}
          fill={deco.color}
          fontFamily={family}
          fontWeight={deco.bold ? 700 : 400}
          fontSize={t.size}
          style={{ fontKerning: "none", whiteSpace: "pre" }}
        >
          {t.text}
        </text>
      ))}
    </svg>
  );
});

export interface StaticLayerProps {
  session: Doc;
  pageRef: PageRef;
  k: number;
}

export const StaticLayer = withFontMetrics(function StaticLayer({ session, pageRef, k }: StaticLayerProps) {
  const objects = session.overlays[pageRef.key] ?? [];
  const edits = session.textEdits[pageRef.key] ?? [];
  const deco = hasDecorations(session.decorations) ? session.decorations! : null;
  if (objects.length === 0 && edits.length === 0 && !deco) return null;
  const g = pageGeometry(session, pageRef);
  const box = pageBoxStyle(g, k);
  const index = session.pages.findIndex((p) => p.key === pageRef.key);
  return (
    <div className="static-layer">
      {deco && <DecorationsLayer session={session} pageRef={pageRef} index={index} deco={deco} />}
      {edits.length > 0 && (
        <div className="ov-rot" style={box}>
          {edits.map((e) => (
            <TextEditCover key={e.id} e={e} k={k} />
          ))}
        </div>
      )}
      <HighlightBlendLayer objs={objects.filter(isHighlightLike)} k={k} style={box} />
      {objects.length > 0 && (
        <div className="ov-rot" style={box}>
          {objects.map((o) => (
            <div key={o.id} className="ov-static" style={objectBoxStyle(o, k)}>
              <ObjectView o={o} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
});
