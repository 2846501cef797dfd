// What the build writes for one kind of page object, and the drawing helpers
// the kinds share. A kind draws in its own box: PDF units from the box's
// bottom-left, the box's turn and place already applied.
import { concatTransformationMatrix, LineCapStyle, popGraphicsState, pushGraphicsState, type PDFPage } from "pdf-lib";

import { objectToPdfMatrix } from "../../model/geometry";
import type { ObjectComment, OverlayObject } from "../../model/records";
import type { BuildContext } from "../buildContext";
import type { colorOf } from "../colors";
import { viewBox } from "../pdfObjects";

/** A comment written as a note annotation, its icon's top-left at x, y (page position, y downwards). */
export interface PlacedComment {
  comment: ObjectComment;
  x: number;
  y: number;
  color: string;
}

export interface OverlayWriter<O extends OverlayObject> {
  /**
   * Draws the object into the page's content, or null for a kind that puts
   * nothing there. Whatever it must fetch (fonts, images) it fetches before
   * `inObjectBox`, so a failure leaves no open graphics state.
   */
  draw: ((ctx: BuildContext, page: PDFPage, obj: O) => Promise<void>) | null;
  /** The comment annotation the object carries, or null for none (a kind without comments is always null). */
  comment: ((obj: O) => PlacedComment | null) | null;
}

/** Runs `draw` in the object's box: saved state, its matrix, restored state. */
export function inObjectBox(page: PDFPage, obj: OverlayObject, draw: () => void): void {
  page.pushOperators(pushGraphicsState(), concatTransformationMatrix(...objectToPdfMatrix(viewBox(page), obj)));
  draw();
  page.pushOperators(popGraphicsState());
}

export type TextFontLike = Awaited<ReturnType<BuildContext["fonts"]["text"]>>;

// Paths are given in top-down page units, so they are placed at the top
// edge; round caps match how the editor draws strokes.
export function strokeSvgPath(
  page: PDFPage,
  path: string,
  h: number,
  color: ReturnType<typeof colorOf>,
  width: number,
  opacity: number,
): void {
  page.drawSvgPath(path, {
    x: 0,
    y: h,
    borderColor: color,
    borderWidth: width,
    borderOpacity: opacity,
    borderLineCap: LineCapStyle.Round,
    color: undefined,
  });
}
