// Rectangles and ellipses: an outline inset by half its stroke, filled or clear.
import type { ShapeObject } from "../../../model/records";
import { boxKind, restyleStroke } from "./objectKind";
import { Svg } from "./svg";

export const shapeKind = boxKind<ShapeObject>({
  draw(o) {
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
  },
  restyle(object, patch) {
    const o = restyleStroke(object, patch);
    if (patch.fill !== undefined) o.fill = patch.fill;
    return o;
  },
  panelValues: (o) => ({ color: o.color, opacity: o.opacity, strokeWidth: o.strokeWidth, fill: o.fill }),
  rows: ["color", "stroke", "fill", "opacity", "rotation"],
});
