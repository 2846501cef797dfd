// Lines, arrows and freehand ink: stroked paths in the object's colour and
// width. A line or arrow is changed by its two end points.
import { arrowHead, arrowShaftEnd, inkPath } from "../../../model/layout";
import type { InkObject, LineObject } from "../../../model/records";
import { boxKind, restyleStroke } from "./objectKind";
import { roundStroke, Svg } from "./svg";

const strokeValues = (o: LineObject | InkObject) => ({ color: o.color, opacity: o.opacity, strokeWidth: o.strokeWidth });

export const lineKind = boxKind<LineObject>({
  draw(o) {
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
  },
  restyle: restyleStroke,
  panelValues: strokeValues,
  // Turned by moving its ends, so it has no rotation of its own to set.
  rows: ["color", "stroke", "opacity"],
  handles: "ends",
});

export const inkKind = boxKind<InkObject>({
  draw: (o) => (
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
  ),
  restyle: restyleStroke,
  panelValues: strokeValues,
  rows: ["color", "stroke", "opacity", "rotation"],
});
