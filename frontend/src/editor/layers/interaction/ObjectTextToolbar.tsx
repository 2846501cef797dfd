// The text toolbar over the one selected text box, kept inside the page;
// its match button takes the style of the page text under the box.
import type { RefObject } from "react";

import { displayBounds, type PageGeometry } from "../../../model/geometry";
import type { Doc, PageRef } from "../../../model/model";
import { textToolbarPlace } from "../../../model/objectGestures";
import type { TextObject } from "../../../model/records";
import { pageCanvasOf, sniffTextStyle } from "../../objects/smartMarks";
import { TextToolbar } from "../../objects/TextToolbar";
import type { StylePatch } from "../../objects/toolStyle";

export interface ObjectTextToolbarProps {
  o: TextObject;
  g: PageGeometry;
  k: number;
  rootRef: RefObject<HTMLDivElement>;
  /** The document now, when the match runs. */
  session: () => Doc;
  pageRef: PageRef;
  /** The toolbar's size as last drawn (kept by the layer while the toolbar hides during a gesture). */
  size: { width: number; height: number } | null;
  onSize(size: { width: number; height: number }): void;
  onStyle(patch: StylePatch): void;
}

export function ObjectTextToolbar({ o, g, k, rootRef, session, pageRef, size, onSize, onStyle }: ObjectTextToolbarProps) {
  const place = textToolbarPlace(displayBounds(g, o), k, g.Dw, size ?? undefined);
  const onMatch = async (): Promise<boolean> => {
    const canvas = pageCanvasOf(rootRef.current);
    const found = await sniffTextStyle(session(), pageRef, o.x + o.width / 2, o.y + o.height / 2, canvas);
    if (!found) return false;
    onStyle(found.style);
    return true;
  };
  return (
    <TextToolbar
      o={o}
      left={place.left}
      top={place.top}
      below={place.below}
      maxWidth={g.Dw * k}
      onSize={onSize}
      onStyle={onStyle}
      onMatch={onMatch}
    />
  );
}
