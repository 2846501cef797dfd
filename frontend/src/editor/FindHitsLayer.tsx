// The find matches of one page, drawn over its text; the current one stands out.

import type { Doc, PageRef } from "../model/model";
import { pageBoxStyle } from "../model/geometry";
import { pageGeometry } from "../model/model";
import type { PageHit } from "../model/textFind";

export interface FindHitsLayerProps {
  session: Doc;
  pageRef: PageRef;
  k: number;
  hits: readonly PageHit[];
}

export function FindHitsLayer({ session, pageRef, k, hits }: FindHitsLayerProps) {
  if (hits.length === 0) return null;
  return (
    <div className="find-hits" style={pageBoxStyle(pageGeometry(session, pageRef), k)}>
      {hits.flatMap((h, i) =>
        h.rects.map((r, j) => (
          <div
            key={`${i}.${j}`}
            className={h.current ? "find-hit current" : "find-hit"}
            style={{ position: "absolute", left: r.x * k, top: r.y * k, width: r.width * k, height: r.height * k }}
          />
        )),
      )}
    </div>
  );
}
