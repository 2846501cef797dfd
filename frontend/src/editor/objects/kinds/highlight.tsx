// Highlights: boxes multiplied into the page picture so the text beneath
// stays dark, drawn by the page's blend layer rather than over the page.
import type { HighlightObject } from "../../../model/records";
import { boxKind, has } from "./objectKind";
import { objectBoxStyle } from "./svg";

export const highlightKind = boxKind<HighlightObject>({
  // Every highlight is drawn by the blend layer.
  draw: () => null,
  highlight: {
    is: () => true,
    boxes: (o, k) => [
      <div
        key={o.id}
        className="ov-hl"
        style={{
          ...objectBoxStyle(o, k),
          background: o.color,
          opacity: o.opacity,
        }}
      />,
    ],
  },
  // Its opacity is the highlight strength, not the tools' opacity.
  restyle(object, patch) {
    const o = { ...object };
    if (has(patch, "highlightColor")) o.color = patch.highlightColor;
    if (has(patch, "highlightOpacity")) o.opacity = patch.highlightOpacity;
    return o;
  },
  panelValues: (o) => ({ highlightColor: o.color, highlightOpacity: o.opacity }),
  rows: ["highlight", "rotation"],
});
