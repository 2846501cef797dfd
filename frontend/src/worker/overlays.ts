// The objects a user added to a page, drawn into its content, and their
// comments turned into note annotations. What each kind writes is its row in
// `overlayKinds.ts`; shapes, paths and text lines come from the layout module
// the editor draws with, so the saved page matches it.
import {
  fillAndStroke,
  lineTo,
  moveTo,
  PDFDict,
  PDFHexString,
  PDFName,
  PDFNumber,
  PDFPage,
  PDFString,
  popGraphicsState,
  pushGraphicsState,
  rectangle,
  setFillingRgbColor,
  setLineWidth,
  setStrokingRgbColor,
  stroke,
  type PDFDocument,
  type PDFOperator,
} from "pdf-lib";

import { commentAuthor } from "../model/comments";
import { drawSpace, type DrawSpace } from "../model/geometry";
import type { OverlayObject } from "../model/records";
import type { BuildContext } from "./buildContext";
import { parseHexColor, pdfDate } from "./colors";
import { writerOf } from "./overlayKinds";
import { viewBox, type Box } from "./pdfObjects";

/** The page as seen (rotation applied), from its bottom-left, mapped back to PDF space. */
export function pageDrawSpace(page: PDFPage): DrawSpace {
  return drawSpace(viewBox(page), page.getRotation().angle);
}

export async function drawOverlays(
  ctx: BuildContext,
  page: PDFPage,
  objects: readonly OverlayObject[] | undefined,
): Promise<void> {
  if (!objects || objects.length === 0) return;
  for (const obj of objects) await writerOf(obj).draw?.(ctx, page, obj);
  addNoteAnnotations(ctx.out, page, objects);
}

const noteSize = 18;

function noteAppearance(doc: PDFDocument, colorText: string) {
  const [r, g, b] = parseHexColor(colorText);
  const ops: PDFOperator[] = [
    pushGraphicsState(),
    setFillingRgbColor(r, g, b),
    setStrokingRgbColor(0.6 * r, 0.6 * g, 0.6 * b),
    setLineWidth(0.8),
    rectangle(0.5, 0.5, 17, 17),
    fillAndStroke(),
    setStrokingRgbColor(0.25, 0.25, 0.25),
    setLineWidth(1),
    moveTo(4, 12.5),
    lineTo(14, 12.5),
    moveTo(4, 9),
    lineTo(14, 9),
    moveTo(4, 5.5),
    lineTo(10.5, 5.5),
    stroke(),
    popGraphicsState(),
  ];
  return doc.context.register(doc.context.formXObject(ops, { BBox: [0, 0, noteSize, noteSize] }));
}

function addNoteAnnotations(doc: PDFDocument, page: PDFPage, objects: readonly OverlayObject[]): void {
  const B: Box = viewBox(page);
  for (const obj of objects) {
    const placed = writerOf(obj).comment?.(obj);
    if (!placed) continue;
    const { comment, x: ax, y: ay, color } = placed;
    const [r, g, b] = parseHexColor(color);
    const ctx = doc.context;
    const entries: Record<string, unknown> = {
      Type: PDFName.of("Annot"),
      Subtype: PDFName.of("Text"),
      Rect: [B.x + ax, B.y + B.height - ay - noteSize, B.x + ax + noteSize, B.y + B.height - ay],
      Contents: PDFHexString.fromText(comment.text ?? ""),
      // The name the window shows for it.
      T: PDFHexString.fromText(commentAuthor(comment)),
      M: PDFString.of(pdfDate(comment.time ? comment.time : Date.now())),
      C: [r, g, b],
      Name: PDFName.of("Comment"),
      F: PDFNumber.of(4),
      Open: false,
      AP: { N: noteAppearance(doc, color) },
    };
    if (comment.resolved) {
      entries.State = PDFString.of("Completed");
      entries.StateModel = PDFString.of("Review");
    }
    const dict = ctx.obj(entries as Parameters<typeof ctx.obj>[0]) as unknown as PDFDict;
    page.node.addAnnot(ctx.register(dict));
  }
}
