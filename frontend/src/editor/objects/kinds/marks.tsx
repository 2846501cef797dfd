// Form marks (check, cross, dot, circle, line, checkbox): filled and stroked
// paths, sized by one number that scales the stroke with the mark.
import { markPath } from "../../../model/layout";
import type { MarkObject } from "../../../model/records";
import { boxKind, has, withOpacity } from "./objectKind";
import { roundStroke, Svg } from "./svg";

const half = (v: number) => Math.round(v * 2) / 2;

export const markKind = boxKind<MarkObject>({
  draw(o) {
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
  },
  restyle(before, patch) {
    const o = withOpacity(before, patch);
    if (has(patch, "markColor")) o.color = patch.markColor;
    if (has(patch, "strokeWidth")) o.strokeWidth = patch.strokeWidth;
    if (has(patch, "mark")) o.mark = patch.mark;
    // A line mark is sized by its ends, not by one number.
    if (has(patch, "markSize") && before.mark !== "line") {
      const f = patch.markSize / Math.max(before.width, before.height, 0.1);
      o.width = before.width * f;
      o.height = before.height * f;
      o.x = before.x + (before.width - o.width) / 2;
      o.y = before.y + (before.height - o.height) / 2;
      o.strokeWidth = before.strokeWidth * f;
    }
    return o;
  },
  panelValues: (o) => ({
    color: o.color,
    opacity: o.opacity,
    strokeWidth: o.strokeWidth,
    markColor: o.color,
    mark: o.mark,
    markSize: half(Math.max(o.width, o.height)),
  }),
  rows: ["stroke", "mark", "opacity", "rotation"],
});
