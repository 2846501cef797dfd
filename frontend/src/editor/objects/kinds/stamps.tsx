// Stamps: a rounded frame round a bold label and an optional sub-line,
// measured with the standard bold face the saved file uses.
import type { CSSProperties } from "react";

import { stampMetrics } from "../../../model/layout";
import type { StampObject } from "../../../model/records";
import { fontMetricsLib } from "../fontMetricsReady";
import { fillDateTime } from "../toolStyle";
import { boxKind, has, withOpacity } from "./objectKind";
import { Svg } from "./svg";

function StampView({ o }: { o: StampObject }) {
  const metrics = fontMetricsLib().standardFontMetrics("helvetica", true, false);
  const label = metrics.encodable(o.label);
  const sub = o.sub ? metrics.encodable(o.sub) : "";
  const labelAdvance = metrics.advance(label);
  const subAdvance = metrics.advance(sub);
  const m = stampMetrics({ width: o.width, height: o.height, sub }, labelAdvance, subAdvance);
  const textStyle: CSSProperties = { fontKerning: "none", whiteSpace: "pre" };
  return (
    <Svg o={o}>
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
    </Svg>
  );
}

export const stampKind = boxKind<StampObject>({
  draw: (o) => <StampView o={o} />,
  restyle(object, patch) {
    const o = withOpacity(object, patch);
    if (has(patch, "stamp")) {
      o.label = patch.stamp.label;
      o.color = patch.stamp.color;
      if (patch.stamp.sub) o.sub = fillDateTime(patch.stamp.sub);
      else delete o.sub;
    }
    return o;
  },
  panelValues: (o) => ({
    color: o.color,
    opacity: o.opacity,
    stamp: o.sub === undefined ? { label: o.label, color: o.color } : { label: o.label, sub: o.sub, color: o.color },
  }),
  rows: ["stamp", "rotation"],
});
