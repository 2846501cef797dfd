// The drawing of a page object, filling the box its caller places: each
// kind's own, from its row in `objectKinds.ts`. Geometry comes from the
// shared layout module, the same the build worker writes the saved page
// with, so the screen and the file agree.

import type { CSSProperties } from "react";

import type { OverlayObject } from "../../model/records";
import { kindOf } from "./objectKinds";

export { isHighlightLike } from "./objectKinds";
export { objectImageUrl } from "./kinds/images";
export { objectBoxStyle } from "./kinds/svg";

/** The fills of a page's highlights, multiplied into the page so the text beneath stays dark. */
export function HighlightBlendLayer({ objs, k, style }: { objs: readonly OverlayObject[]; k: number; style: CSSProperties }) {
  if (objs.length === 0) return null;
  const boxes: JSX.Element[] = [];
  for (const o of objs) {
    const highlight = kindOf(o).highlight;
    if (highlight?.is(o)) boxes.push(...highlight.boxes(o, k));
  }
  return (
    <div className="ov-rot ov-blend" style={style}>
      {boxes}
    </div>
  );
}

/** The object drawn by its kind, filling the box its caller places; nothing for one the highlight layer draws. */
export function ObjectView({ o }: { o: OverlayObject }) {
  const kind = kindOf(o);
  return kind.highlight?.is(o) ? null : kind.draw(o);
}
