// The drawing of every kind of page object, filling the box its caller
// places. Geometry comes from the shared layout module, the same the build
// worker writes the saved page with, so the screen and the file agree.

import type { CSSProperties } from "react";

import { fontById } from "../../core/fonts";
import { arrowHead, arrowShaftEnd, inkPath, markPath, markupBar, stampMetrics, textBoxLayoutInput } from "../../model/layout";
import type { ImageObject, OverlayObject, StampObject, TextObject } from "../../model/records";
import { fontMetricsLib } from "./fontMetricsReady";
import { fontWeightStyle, measureTextBox, textBoxMetrics, useFontMetricsVersion } from "./textBoxes";

// ---- images --------------------------------------------------------------------------

// One URL per asset for the page's life: the same asset shows on many pages
// and in undo history, and re-encoding it per drawing would cost memory.
const imageUrls = new Map<string, string>();

export function objectImageUrl(o: Pick<ImageObject, "assetId" | "bytes" | "mime">): string {
  let url = imageUrls.get(o.assetId);
  if (!url) {
    url = URL.createObjectURL(new Blob([o.bytes as BlobPart], { type: o.mime }));
    imageUrls.set(o.assetId, url);
  }
  return url;
}

/** Where an object's box stands on the shown page at `k` pixels per point, turned about its centre. */
export function objectBoxStyle(o: Pick<OverlayObject, "x" | "y" | "width" | "height" | "rotation">, k: number): CSSProperties {
  return {
    left: o.x * k,
    top: o.y * k,
    width: o.width * k,
    height: o.height * k,
    transform: o.rotation ? `rotate(${o.rotation}deg)` : undefined,
  };
}

// ---- highlights ------------------------------------------------------------------------

export function isHighlightLike(o: OverlayObject): boolean {
  return o.kind === "highlight" || (o.kind === "markup" && o.style === "highlight");
}

/** The fills of a page's highlights, multiplied into the page so the text beneath stays dark. */
export function HighlightBlendLayer({ objs, k, style }: { objs: readonly OverlayObject[]; k: number; style: CSSProperties }) {
  if (objs.length === 0) return null;
  const boxes: JSX.Element[] = [];
  for (const o of objs) {
    if (o.kind === "highlight") {
      boxes.push(
        <div
          key={o.id}
          className="ov-hl"
          style={{
            ...objectBoxStyle(o, k),
            background: o.color,
            opacity: o.opacity,
          }}
        />,
      );
    } else if (o.kind === "markup" && o.style === "highlight") {
      o.rects.forEach((r, i) =>
        boxes.push(
          <div
            key={`${o.id}:${i}`}
            className="ov-hl"
            style={{
              left: (o.x + r.x) * k,
              top: (o.y + r.y) * k,
              width: r.width * k,
              height: r.height * k,
              background: o.color,
              opacity: o.opacity,
            }}
          />,
        ),
      );
    }
  }
  return (
    <div className="ov-rot ov-blend" style={style}>
      {boxes}
    </div>
  );
}

// ---- notes -----------------------------------------------------------------------------

export function NoteIcon({ color, resolved }: { color: string; resolved?: boolean }) {
  return (
    <svg className="ov-svg ov-note" viewBox="0 0 18 18" preserveAspectRatio="none" opacity={resolved ? 0.55 : 1}>
      <rect x={0.5} y={0.5} width={17} height={17} rx={1.5} ry={1.5} fill={color} stroke="rgba(0,0,0,0.35)" strokeWidth={0.8} />
      <path d="M 4 5.5 L 14 5.5 M 4 9 L 14 9 M 4 12.5 L 10.5 12.5" stroke="#404040" strokeWidth={1} fill="none" />
      {resolved && <path d="M 9.5 15 L 12 17.2 L 17 11.5" stroke="#1b8a3a" strokeWidth={1.6} fill="none" />}
    </svg>
  );
}

// ---- text boxes ------------------------------------------------------------------------

export function TextObjectView({ o }: { o: TextObject }) {
  // Drawn again when a font's metrics arrive, so the lines break by the real face.
  useFontMetricsVersion();
  const input = textBoxLayoutInput(o);
  const metrics = textBoxMetrics(o);
  const layout = measureTextBox(o);
  const s = input.borderWidth;
  const { fontWeight, fontStyle } = fontWeightStyle(o);
  const bars: JSX.Element[] = [];
  if (o.underline || o.strike) {
    const t = Math.max(0.4, metrics.underlineThickness * o.fontSize);
    layout.lines.forEach((line, i) => {
      if (line.text === "") return;
      // Letter spacing trails the last glyph too; the bar stops at the glyph.
      const width = Math.max(0, line.width - Math.max(0, input.letterSpacing));
      if (o.underline) {
        const y = line.baseline + metrics.underlineOffset * o.fontSize - t / 2;
        bars.push(<rect key={`u${i}`} x={line.x} y={y} width={width} height={t} fill={o.color} />);
      }
      if (o.strike) {
        const y = line.baseline - metrics.xHeight * o.fontSize * 0.5 - t / 2;
        bars.push(<rect key={`s${i}`} x={line.x} y={y} width={width} height={t} fill={o.color} />);
      }
    });
  }
  return (
    <svg
      className="ov-svg ov-textsvg"
      viewBox={`0 0 ${o.width} ${o.height}`}
      preserveAspectRatio="none"
      opacity={o.opacity}
      overflow="visible"
    >
      {o.bg && <rect x={0} y={0} width={o.width} height={o.height} fill={o.bg} />}
      {o.border && s > 0 && (
        <rect
          x={s / 2}
          y={s / 2}
          width={Math.max(0, o.width - s)}
          height={Math.max(0, o.height - s)}
          fill="none"
          stroke={o.border}
          strokeWidth={s}
        />
      )}
      <g
        fill={o.color}
        fontFamily={fontById(o.fontFamily).css}
        fontWeight={fontWeight}
        fontStyle={fontStyle}
        fontSize={o.fontSize}
        letterSpacing={input.letterSpacing}
        style={{ fontKerning: "none", fontSynthesis: "none", whiteSpace: "pre" }}
      >
        {layout.lines.map((line, i) =>
          line.text === "" ? null : (
            <text key={i} x={line.x} y={line.baseline}>
              {line.text}
            </text>
          ),
        )}
      </g>
      {bars}
    </svg>
  );
}

// ---- stamps ----------------------------------------------------------------------------

function StampView({ o }: { o: StampObject }) {
  const metrics = fontMetricsLib().standardFontMetrics("helvetica", true, false);
  const label = metrics.encodable(o.label);
  const sub = o.sub ? metrics.encodable(o.sub) : "";
  const labelAdvance = metrics.advance(label);
  const subAdvance = metrics.advance(sub);
  const m = stampMetrics({ width: o.width, height: o.height, sub }, labelAdvance, subAdvance);
  const textStyle: CSSProperties = { fontKerning: "none", whiteSpace: "pre" };
  return (
    <svg className="ov-svg" viewBox={`0 0 ${o.width} ${o.height}`} preserveAspectRatio="none" opacity={o.opacity} overflow="visible">
      <rect
        x={m.stroke / 2}
        y={m.stroke / 2}
        width={Math.max(0, o.width - m.stroke)}
        height={Math.max(0, o.height - m.stroke)}
        rx={m.corner}
        ry={m.corner}
        fill="none"
        stroke={o.color}
        strokeWidth={m.stroke}
      />
      <g fill={o.color} fontFamily="Helvetica, Arial, sans-serif" fontWeight={700} style={textStyle}>
        <text x={(o.width - labelAdvance * m.size) / 2} y={m.labelBaseline} fontSize={m.size}>
          {label}
        </text>
        {sub !== "" && (
          <text x={(o.width - subAdvance * m.subSize) / 2} y={m.subBaseline} fontSize={m.subSize}>
            {sub}
          </text>
        )}
      </g>
    </svg>
  );
}

// ---- every kind ------------------------------------------------------------------------

function Svg({ o, children }: { o: OverlayObject; children: React.ReactNode }) {
  return (
    <svg className="ov-svg" viewBox={`0 0 ${o.width} ${o.height}`} preserveAspectRatio="none" opacity={o.opacity} overflow="visible">
      {children}
    </svg>
  );
}

const roundStroke = { strokeLinecap: "round", strokeLinejoin: "round", fill: "none" } as const;

export function ObjectView({ o }: { o: OverlayObject }) {
  switch (o.kind) {
    case "text":
      return <TextObjectView o={o} />;
    case "whiteout":
      return <div className="ov-fill" style={{ background: o.color, opacity: o.opacity }} />;
    case "redact":
      return <div className="ov-fill ov-redact" title="Marked for redaction (Document > Apply redactions)" />;
    case "highlight":
      return null;
    case "image":
    case "signature":
      return <img className="ov-img" src={objectImageUrl(o)} alt="" draggable={false} style={{ opacity: o.opacity }} />;
    case "rect":
    case "ellipse": {
      const s = o.strokeWidth;
      const paint = { stroke: s > 0 ? o.color : "none", strokeWidth: s, fill: o.fill ?? "none" };
      return (
        <Svg o={o}>
          {o.kind === "rect" ? (
            <rect x={s / 2} y={s / 2} width={Math.max(0, o.width - s)} height={Math.max(0, o.height - s)} {...paint} />
          ) : (
            <ellipse
              cx={o.width / 2}
              cy={o.height / 2}
              rx={Math.max(0, (o.width - s) / 2)}
              ry={Math.max(0, (o.height - s) / 2)}
              {...paint}
            />
          )}
        </Svg>
      );
    }
    case "line":
    case "arrow": {
      const x1 = o.x1 * o.width;
      const y1 = o.y1 * o.height;
      const x2 = o.x2 * o.width;
      const y2 = o.y2 * o.height;
      const end = o.kind === "arrow" ? arrowShaftEnd(x1, y1, x2, y2, o.strokeWidth) : { x: x2, y: y2 };
      const head = o.kind === "arrow" ? arrowHead(x1, y1, x2, y2, o.strokeWidth) : null;
      return (
        <Svg o={o}>
          <line x1={x1} y1={y1} x2={end.x} y2={end.y} stroke={o.color} strokeWidth={o.strokeWidth} strokeLinecap="round" />
          {head && <polygon points={head.join(" ")} fill={o.color} />}
        </Svg>
      );
    }
    case "markup": {
      if (o.style === "highlight") return null;
      return (
        <Svg o={o}>
          {o.rects.map((r, i) => {
            const bar = markupBar(o.style, r);
            if (!bar) return null;
            return bar.kind === "bar" ? (
              <rect key={i} x={bar.x} y={bar.y} width={bar.width} height={bar.height} fill={o.color} />
            ) : (
              <path key={i} d={bar.path} stroke={o.color} strokeWidth={bar.lineWidth} {...roundStroke} />
            );
          })}
        </Svg>
      );
    }
    case "note":
      return <NoteIcon color={o.color} resolved={o.comment.resolved} />;
    case "stamp":
      return <StampView o={o} />;
    case "mark": {
      const paths = markPath(o.mark, o.width, o.height, o.strokeWidth);
      return (
        <Svg o={o}>
          {paths.fill.map((d, i) => (
            <path key={`f${i}`} d={d} fill={o.color} />
          ))}
          {paths.stroke.map((d, i) => (
            <path key={`s${i}`} d={d} stroke={o.color} strokeWidth={o.strokeWidth} {...roundStroke} />
          ))}
        </Svg>
      );
    }
    case "ink":
      return (
        <Svg o={o}>
          {o.strokes.map((stroke, i) => (
            <path
              key={i}
              d={inkPath(stroke.map((v, j) => (j % 2 === 0 ? v * o.width : v * o.height)))}
              stroke={o.color}
              strokeWidth={o.strokeWidth}
              {...roundStroke}
            />
          ))}
        </Svg>
      );
  }
}
