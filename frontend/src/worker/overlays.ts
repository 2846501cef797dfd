// The objects a user added to a page, drawn into its content, and notes
// turned into comment annotations. Shapes, paths and text lines come from
// the layout module the editor draws with, so the saved page matches it.
import {
  BlendMode,
  concatTransformationMatrix,
  LineCapStyle,
  LineJoinStyle,
  PDFDict,
  PDFHexString,
  PDFName,
  PDFNumber,
  PDFPage,
  PDFString,
  lineTo,
  moveTo,
  popGraphicsState,
  pushGraphicsState,
  rectangle,
  setCharacterSpacing,
  setFillingRgbColor,
  setLineJoin,
  setLineWidth,
  setStrokingRgbColor,
  stroke,
  fillAndStroke,
  type PDFDocument,
  type PDFOperator,
} from "pdf-lib";

import {
  arrowHead,
  arrowShaftEnd,
  inkPath,
  isBlankText,
  layoutTextBox,
  markPath,
  markupBar,
  stampMetrics,
  textBoxLayoutInput,
} from "../model/layout";
import { commentAuthor } from "../model/comments";
import { jpegOrientation, orientedImageMatrix } from "../model/exifOrientation";
import { drawSpace, objectToPdfMatrix, type DrawSpace } from "../model/geometry";
import type { MarkupObject, NoteObject, ObjectComment, OverlayObject, StampObject, TextObject } from "../model/records";
import { cachedImage, type BuildContext } from "./buildContext";
import { colorOf, parseHexColor, pdfDate } from "./colors";
import { viewBox, type Box } from "./pdfObjects";

const markKinds = new Set(["check", "cross", "dot", "circle", "line", "checkbox"]);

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
  for (const obj of objects) {
    if (obj.kind === "note" || obj.kind === "redact") continue;
    await drawOverlay(ctx, page, obj);
  }
  addNoteAnnotations(ctx.out, page, objects);
}

export async function drawOverlay(ctx: BuildContext, page: PDFPage, obj: OverlayObject): Promise<void> {
  const { width, height } = obj;
  // Prepared before the state is saved, so a failing image leaves no open q.
  const image =
    obj.kind === "image" || obj.kind === "signature" ? await cachedImage(ctx, obj.assetId, obj.bytes, obj.mime) : null;
  // Blank text needs no font: one that can't be embedded must not fail the build for it.
  const text = obj.kind === "text" && !isBlankText(obj) ? await ctx.fonts.text(obj.fontFamily, obj.bold, obj.italic) : null;
  const stampFont = obj.kind === "stamp" ? await ctx.fonts.text("helvetica", true, false) : null;
  if (obj.kind === "mark" && !markKinds.has(obj.mark)) throw new Error(`Unknown mark kind "${String(obj.mark)}".`);

  page.pushOperators(pushGraphicsState(), concatTransformationMatrix(...objectToPdfMatrix(viewBox(page), obj)));
  const w = width;
  const h = height;
  const op = obj.opacity;
  switch (obj.kind) {
    case "whiteout":
    case "highlight":
      page.drawRectangle({
        x: 0,
        y: 0,
        width: w,
        height: h,
        color: colorOf(obj.color),
        opacity: op,
        borderColor: undefined,
        ...(obj.kind === "highlight" ? { blendMode: BlendMode.Multiply } : {}),
      });
      break;
    case "rect":
    case "ellipse": {
      const sw = obj.strokeWidth;
      const border = {
        borderColor: sw > 0 ? colorOf(obj.color) : undefined,
        borderWidth: sw > 0 ? sw : 0,
        borderOpacity: op,
        color: obj.fill ? colorOf(obj.fill) : undefined,
        opacity: op,
      };
      if (obj.kind === "rect") {
        page.drawRectangle({ x: sw / 2, y: sw / 2, width: Math.max(0, w - sw), height: Math.max(0, h - sw), ...border });
      } else {
        page.drawEllipse({
          x: w / 2,
          y: h / 2,
          xScale: Math.max(0, (w - sw) / 2),
          yScale: Math.max(0, (h - sw) / 2),
          ...border,
        });
      }
      break;
    }
    case "line":
    case "arrow": {
      const sw = obj.strokeWidth;
      const x1 = obj.x1 * w;
      const y1 = obj.y1 * h;
      const x2 = obj.x2 * w;
      const y2 = obj.y2 * h;
      const end = obj.kind === "arrow" ? arrowShaftEnd(x1, y1, x2, y2, sw) : { x: x2, y: y2 };
      page.drawLine({
        start: { x: x1, y: h - y1 },
        end: { x: end.x, y: h - end.y },
        thickness: sw,
        color: colorOf(obj.color),
        opacity: op,
        lineCap: LineCapStyle.Round,
      });
      if (obj.kind === "arrow") {
        const p = arrowHead(x1, y1, x2, y2, sw);
        const path = `M ${p[0]} ${p[1]} L ${p[2]} ${p[3]} L ${p[4]} ${p[5]} Z`;
        page.drawSvgPath(path, { x: 0, y: h, color: colorOf(obj.color), opacity: op, borderColor: undefined });
      }
      break;
    }
    case "ink":
      for (const strokePoints of obj.strokes) {
        const scaled = strokePoints.map((v, i) => (i % 2 === 0 ? v * w : v * h));
        const path = inkPath(scaled);
        if (!path) continue;
        strokeSvgPath(page, path, h, colorOf(obj.color), obj.strokeWidth, op);
      }
      break;
    case "image":
    case "signature": {
      // The box has the picture's shown shape; a turned JPEG is turned into it.
      const turn = obj.mime === "image/jpeg" ? jpegOrientation(obj.bytes) : 1;
      if (turn === 1) page.drawImage(image!, { x: 0, y: 0, width: w, height: h, opacity: op });
      else {
        page.pushOperators(concatTransformationMatrix(...orientedImageMatrix(turn, w, h)));
        page.drawImage(image!, { x: 0, y: 0, width: 1, height: 1, opacity: op });
      }
      break;
    }
    case "text":
      drawTextBoxWith(page, obj, text);
      break;
    case "markup":
      drawMarkup(page, obj, h);
      break;
    case "stamp":
      drawStamp(page, obj, stampFont!);
      break;
    case "mark": {
      page.pushOperators(setLineJoin(LineJoinStyle.Round));
      const paths = markPath(obj.mark, w, h, obj.strokeWidth);
      for (const p of paths.fill) {
        page.drawSvgPath(p, { x: 0, y: h, color: colorOf(obj.color), opacity: op, borderColor: undefined });
      }
      for (const p of paths.stroke) {
        strokeSvgPath(page, p, h, colorOf(obj.color), obj.strokeWidth, op);
      }
      break;
    }
    default:
      break;
  }
  page.pushOperators(popGraphicsState());
}

type TextFontLike = Awaited<ReturnType<BuildContext["fonts"]["text"]>>;

export async function drawTextBox(ctx: BuildContext, page: PDFPage, obj: TextObject): Promise<void> {
  const font = isBlankText(obj) ? null : await ctx.fonts.text(obj.fontFamily, obj.bold, obj.italic);
  drawTextBoxWith(page, obj, font);
}

// Paths are given in top-down page units, so they are placed at the top
// edge; round caps match how the editor draws strokes.
function strokeSvgPath(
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

function drawTextBoxWith(page: PDFPage, obj: TextObject, font: TextFontLike | null): void {
  const input = textBoxLayoutInput(obj);
  const w = obj.width;
  const h = obj.height;
  const op = obj.opacity;
  if (obj.bg) {
    page.drawRectangle({ x: 0, y: 0, width: w, height: h, color: colorOf(obj.bg), opacity: op, borderColor: undefined });
  }
  const b = input.borderWidth;
  if (obj.border && b > 0) {
    page.drawRectangle({
      x: b / 2,
      y: b / 2,
      width: Math.max(0, w - b),
      height: Math.max(0, h - b),
      borderColor: colorOf(obj.border),
      borderWidth: b,
      borderOpacity: op,
      color: undefined,
    });
  }
  if (!font || isBlankText(obj)) return;
  const layout = layoutTextBox(input, font.metrics);
  const ls = input.letterSpacing;
  if (ls !== 0) page.pushOperators(setCharacterSpacing(ls));
  const m = font.metrics;
  const size = obj.fontSize;
  for (const line of layout.lines) {
    if (line.text === "") continue;
    const baseY = h - line.baseline;
    page.drawText(line.text, { x: line.x, y: baseY, size, font: font.font, color: colorOf(obj.color), opacity: op });
    const barWidth = Math.max(0, line.width - (ls > 0 ? ls : 0));
    const g = Math.max(0.4, m.underlineThickness * size);
    const bar = (yy: number) =>
      page.drawRectangle({ x: line.x, y: yy, width: barWidth, height: g, color: colorOf(obj.color), opacity: op, borderColor: undefined });
    if (obj.underline) bar(baseY - m.underlineOffset * size - g / 2);
    if (obj.strike) bar(baseY + m.xHeight * size * 0.5 - g / 2);
  }
  if (ls !== 0) page.pushOperators(setCharacterSpacing(0));
}

function drawMarkup(page: PDFPage, obj: MarkupObject, h: number): void {
  const color = colorOf(obj.color);
  const op = obj.opacity;
  for (const R of obj.rects) {
    if (obj.style === "highlight") {
      page.drawRectangle({
        x: R.x,
        y: h - R.y - R.height,
        width: R.width,
        height: R.height,
        color,
        opacity: op,
        blendMode: BlendMode.Multiply,
        borderColor: undefined,
      });
      continue;
    }
    const bar = markupBar(obj.style, R);
    if (!bar) continue;
    if (bar.kind === "bar") {
      page.drawRectangle({ x: bar.x, y: h - bar.y - bar.height, width: bar.width, height: bar.height, color, opacity: op, borderColor: undefined });
    } else {
      strokeSvgPath(page, bar.path, h, color, bar.lineWidth, op);
    }
  }
}

function drawStamp(page: PDFPage, obj: StampObject, font: TextFontLike): void {
  const w = obj.width;
  const h = obj.height;
  const m = font.metrics;
  const label = m.encodable(obj.label);
  const sub = obj.sub ? m.encodable(obj.sub) : "";
  const layout = stampMetrics({ width: w, height: h, sub }, m.advance(label), m.advance(sub));
  const d = layout.stroke;
  const k = layout.corner;
  const L = d / 2;
  const T = d / 2;
  const R = w - d / 2;
  const Bm = h - d / 2;
  // Top-down coordinates; the SVG drawing flips them onto the box.
  const frame =
    `M ${L + k} ${T} L ${R - k} ${T} Q ${R} ${T} ${R} ${T + k} L ${R} ${Bm - k} Q ${R} ${Bm} ${R - k} ${Bm} ` +
    `L ${L + k} ${Bm} Q ${L} ${Bm} ${L} ${Bm - k} L ${L} ${T + k} Q ${L} ${T} ${L + k} ${T} Z`;
  const color = colorOf(obj.color);
  page.drawSvgPath(frame, { x: 0, y: h, borderColor: color, borderWidth: d, borderOpacity: obj.opacity, color: undefined });
  page.drawText(label, {
    x: (w - m.advance(label) * layout.size) / 2,
    y: h - layout.labelBaseline,
    size: layout.size,
    font: font.font,
    color,
    opacity: obj.opacity,
  });
  if (sub !== "") {
    page.drawText(sub, {
      x: (w - m.advance(sub) * layout.subSize) / 2,
      y: h - layout.subBaseline,
      size: layout.subSize,
      font: font.font,
      color,
      opacity: obj.opacity,
    });
  }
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

export function addNoteAnnotations(doc: PDFDocument, page: PDFPage, objects: readonly OverlayObject[]): void {
  const B: Box = viewBox(page);
  for (const obj of objects) {
    let comment: ObjectComment;
    let ax: number;
    let ay: number;
    if (obj.kind === "note") {
      comment = (obj as NoteObject).comment ?? { text: "", author: "", time: 0 };
      ax = obj.x;
      ay = obj.y;
    } else if (obj.kind === "markup" && obj.comment && obj.comment.text.trim() !== "") {
      comment = obj.comment;
      const R = obj.rects[0] ?? { x: 0, y: 0 };
      ax = obj.x + R.x - 18;
      ay = obj.y + R.y - 4;
    } else {
      continue;
    }
    const color = obj.color;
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
