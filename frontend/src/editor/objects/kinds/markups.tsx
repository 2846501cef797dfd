// Marks made from a text selection: underline and strike bars and squiggles
// over the page, highlight boxes in its multiplied layer (styled as
// highlights), and the comment a markup may carry.
import { markupBar } from "../../../model/layout";
import type { MarkupObject } from "../../../model/records";
import { boxKind, has, withOpacity } from "./objectKind";
import { roundStroke, Svg } from "./svg";

export const markupKind = boxKind<MarkupObject>({
  draw(o) {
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
  },
  highlight: {
    is: (o) => o.style === "highlight",
    boxes: (o, k) =>
      o.rects.map((r, i) => (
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
        />
      )),
  },
  restyle(object, patch) {
    const o = withOpacity(object, patch);
    if (o.style === "highlight") {
      if (has(patch, "highlightColor")) o.color = patch.highlightColor;
      if (has(patch, "highlightOpacity")) o.opacity = patch.highlightOpacity;
    } else if (has(patch, "markupColor")) o.color = patch.markupColor;
    return o;
  },
  panelValues: (o) =>
    o.style === "highlight"
      ? { color: o.color, highlightColor: o.color, highlightOpacity: o.opacity }
      : { color: o.color, opacity: o.opacity, markupColor: o.color },
  rows: ["markup", "rotation"],
  handles: "none",
  opens: "comment",
  comment: {
    openOnPress: false,
    title: (o) => (o.text ?? "").slice(0, 140),
    with: (o, comment) => ({ ...o, comment }),
    without: (o) => {
      const { comment: _dropped, ...rest } = o;
      return rest;
    },
  },
});
