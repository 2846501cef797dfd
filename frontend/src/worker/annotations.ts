// Drawing annotations into the page content: each one's normal appearance
// becomes a form XObject painted where the annotation sat. Form flattening
// uses the same drawing for widgets.
import {
  concatTransformationMatrix,
  drawObject,
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFObject,
  PDFOperator,
  PDFPage,
  PDFRef,
  PDFStream,
  popGraphicsState,
  pushGraphicsState,
} from "pdf-lib";

import { arrayOf, dictOf, nameOf, numberOf, numbersOf, resolve } from "./pdfObjects";

const hiddenFlag = 2;
const noViewFlag = 32;

export function isHidden(doc: PDFDocument, annot: PDFDict): boolean {
  const flags = numberOf(doc.context, annot.get(PDFName.of("F"))) ?? 0;
  return (flags & hiddenFlag) !== 0 || (flags & noViewFlag) !== 0;
}

/** The normal appearance stream's reference, by state when there are several. */
export function normalAppearance(doc: PDFDocument, annot: PDFDict): PDFRef | undefined {
  const ctx = doc.context;
  const ap = dictOf(ctx, annot.get(PDFName.of("AP")));
  if (!ap) return undefined;
  let n: PDFObject | undefined = ap.get(PDFName.of("N"));
  const target = resolve(ctx, n);
  if (target instanceof PDFDict) {
    const state = annot.get(PDFName.of("AS"));
    n = state instanceof PDFName ? target.get(state) : undefined;
  }
  if (!(n instanceof PDFRef)) return undefined;
  return ctx.lookup(n) instanceof PDFStream ? n : undefined;
}

/**
 * Queues the operators that paint an annotation's appearance over its
 * rectangle, adding the appearance to the page's XObjects. False when the
 * annotation has no usable appearance or rectangle.
 */
export function queueAppearance(doc: PDFDocument, page: PDFPage, annot: PDFDict, ops: PDFOperator[]): boolean {
  const ctx = doc.context;
  const apRef = normalAppearance(doc, annot);
  const rect = arrayOf(ctx, annot.get(PDFName.of("Rect")));
  if (!apRef || !rect || rect.size() < 4) return false;
  const stream = ctx.lookup(apRef) as PDFStream;
  if (stream.dict.get(PDFName.of("Subtype")) === undefined) stream.dict.set(PDFName.of("Subtype"), PDFName.of("Form"));
  const [x1, y1, x2, y2] = [0, 1, 2, 3].map((i) => numberOf(ctx, rect.get(i)) ?? 0) as [number, number, number, number];
  const bbox = numbersOf(ctx, stream.dict.get(PDFName.of("BBox")), 4) ?? [0, 0, Math.abs(x2 - x1), Math.abs(y2 - y1)];
  const m = numbersOf(ctx, stream.dict.get(PDFName.of("Matrix")), 6) ?? [1, 0, 0, 1, 0, 0];
  const corners = [
    [bbox[0]!, bbox[1]!],
    [bbox[2]!, bbox[1]!],
    [bbox[0]!, bbox[3]!],
    [bbox[2]!, bbox[3]!],
  ].map(([x, y]) => [m[0]! * x! + m[2]! * y! + m[4]!, m[1]! * x! + m[3]! * y! + m[5]!] as const);
  const minX = Math.min(...corners.map((c) => c[0]));
  const maxX = Math.max(...corners.map((c) => c[0]));
  const minY = Math.min(...corners.map((c) => c[1]));
  const maxY = Math.max(...corners.map((c) => c[1]));
  const w = Math.max(x1, x2) - Math.min(x1, x2);
  const h = Math.max(y1, y2) - Math.min(y1, y2);
  const sx = maxX - minX === 0 ? 1 : w / (maxX - minX);
  const sy = maxY - minY === 0 ? 1 : h / (maxY - minY);
  const name = page.node.newXObject("FlatAnnot", apRef);
  ops.push(
    pushGraphicsState(),
    concatTransformationMatrix(sx, 0, 0, sy, Math.min(x1, x2) - minX * sx, Math.min(y1, y2) - minY * sy),
    drawObject(name),
    popGraphicsState(),
  );
  return true;
}

/**
 * Goes through a page's annotations, drawing those `draw` selects into the
 * content, keeping those `keep` selects and dropping the rest. Returns the
 * number drawn.
 */
export function drawPageAnnotations(
  doc: PDFDocument,
  page: PDFPage,
  choose: (annot: PDFDict, subtype: string | undefined) => "keep" | "draw" | "drop",
): number {
  const ctx = doc.context;
  const Annots = PDFName.of("Annots");
  const annots = arrayOf(ctx, page.node.get(Annots));
  if (!annots) return 0;
  const kept: PDFObject[] = [];
  const ops: PDFOperator[] = [];
  let drawn = 0;
  for (let i = 0; i < annots.size(); i++) {
    const entry = annots.get(i);
    const annot = dictOf(ctx, entry);
    if (!annot) continue;
    const what = choose(annot, nameOf(ctx, annot.get(PDFName.of("Subtype"))));
    if (what === "keep") kept.push(entry);
    else if (what === "draw" && !isHidden(doc, annot) && queueAppearance(doc, page, annot, ops)) drawn++;
  }
  if (ops.length > 0) page.pushOperators(...ops);
  if (kept.length > 0) page.node.set(Annots, ctx.obj(kept) as PDFArray);
  else page.node.delete(Annots);
  return drawn;
}

/** Draws every annotation but links and widgets; popups and hidden ones go. */
export function flattenAnnotations(doc: PDFDocument, page: PDFPage): number {
  return drawPageAnnotations(doc, page, (_, subtype) =>
    subtype === "Link" || subtype === "Widget" ? "keep" : subtype === "Popup" ? "drop" : "draw",
  );
}
