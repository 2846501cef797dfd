// What the interaction layer's gestures share: the page they act on, its
// geometry and scale, the layer's root, the newest state for handlers that
// run after a render, and the one way they change the document.
import type { MutableRefObject, RefObject } from "react";

import type { SignaturesStore } from "../../../core/signatures";
import type { PageGeometry, Point } from "../../../model/geometry";
import type { Doc, EditCommand, PageRef } from "../../../model/model";
import type { EditorStore } from "../../objects/editorStore";
import type { Follow } from "./followPointer";

export interface LatestState {
  session: Doc;
  k: number;
  /** The store as last rendered: its tool, selection and text being typed are read from here. */
  editor: EditorStore;
  signatures: SignaturesStore;
}

export interface LayerContext {
  session: Doc;
  pageRef: PageRef;
  /** The page's key. */
  P: string;
  g: PageGeometry;
  /** CSS pixels per point. */
  k: number;
  editor: EditorStore;
  /** A creating tool is chosen: a press on the page makes an object (or the crop rectangle). */
  creating: boolean;
  rootRef: RefObject<HTMLDivElement>;
  latest: MutableRefObject<LatestState>;
  notify(text: string, kind: "error"): void;
  /** Runs one command on the document the layer shows now. */
  run(command: EditCommand): void;
  follow: Follow;
  /** A pointer's place on the shown page, in points. */
  displayPoint(e: { clientX: number; clientY: number }): Point;
  toPage(d: Point): Point;
}

/** Makes a text box being typed lose the focus, which ends its edit first. */
export function blurOpenTextEditor(): void {
  const open = document.activeElement;
  if (open instanceof HTMLElement && open.classList.contains("ov-edit")) open.blur();
}
