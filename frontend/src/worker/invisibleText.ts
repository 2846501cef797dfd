// Recognised words written as invisible text, so a scanned page can be
// searched and copied from. The page's own thread runs the same writer for
// make-searchable and redaction, so this module stays free of the DOM.
import {
  beginText,
  endText,
  popGraphicsState,
  pushGraphicsState,
  setFontAndSize,
  setTextMatrix,
  setTextRenderingMode,
  showText,
  TextRenderingMode,
  type PDFDocument,
  type PDFFont,
  type PDFOperator,
  type PDFPage,
} from "pdf-lib";

import type { Matrix, OcrPageText, OcrWord } from "../model/records";
import { encodableText, fontCharset, helveticaFor } from "./fontCache";
import { viewBox } from "./pdfObjects";

/** m first, then n. */
export function multiplyMatrix(m: Matrix, n: Matrix): Matrix {
  const [a, b, c, d, e, f] = m;
  return [
    a * n[0] + b * n[2],
    a * n[1] + b * n[3],
    c * n[0] + d * n[2],
    c * n[1] + d * n[3],
    e * n[0] + f * n[2] + n[4],
    e * n[1] + f * n[3] + n[5],
  ];
}

export function applyMatrix(m: Matrix, x: number, y: number): { x: number; y: number } {
  return { x: m[0] * x + m[2] * y + m[4], y: m[1] * x + m[3] * y + m[5] };
}

/** Image pixels (y downwards) onto a rectangle in PDF space. */
export function boxToPageMatrix(x: number, y: number, width: number, height: number, w: number, h: number): Matrix {
  return [width / w, 0, 0, -height / h, x, y + height];
}

export async function writeInvisibleText(
  doc: PDFDocument,
  page: PDFPage,
  words: readonly OcrWord[],
  matrix: Matrix,
  options: { font?: PDFFont } = {},
): Promise<number> {
  if (words.length === 0) return 0;
  const font = options.font ?? (await helveticaFor(doc));
  const set = fontCharset(font);
  const [a, b, c, d] = matrix;
  const queued: PDFOperator[] = [];
  let written = 0;
  words.forEach((word, i) => {
    const text = encodableText(word.text ?? "", set).trim();
    const ww = word.x1 - word.x0;
    const size = word.size || word.y1 - word.y0;
    if (text === "" || !(ww > 0) || !(size > 0)) return;
    const u = font.widthOfTextAtSize(text, 1);
    if (!(u > 0)) return;
    const next = words[i + 1];
    const spaced = next !== undefined && word.line != null && next.line === word.line;
    const k = ww / u;
    const start = applyMatrix(matrix, word.x0, word.baseline ?? word.y1);
    queued.push(
      setTextMatrix(a * k, b * k, -c * size, -d * size, start.x, start.y),
      showText(font.encodeText(spaced ? `${text} ` : text)),
    );
    written++;
  });
  if (written === 0) return 0;
  const name = page.node.newFontDictionary("OCR", font.ref);
  page.pushOperators(
    pushGraphicsState(),
    beginText(),
    setFontAndSize(name, 1),
    setTextRenderingMode(TextRenderingMode.Invisible),
    ...queued,
    endText(),
    popGraphicsState(),
  );
  return written;
}

export function drawOcrLayer(out: PDFDocument, page: PDFPage, text: OcrPageText | undefined): Promise<number> {
  if (!text || !text.words || text.words.length === 0) return Promise.resolve(0);
  const B = viewBox(page);
  const flip: Matrix = [1, 0, 0, -1, B.x, B.y + B.height];
  return writeInvisibleText(out, page, text.words, multiplyMatrix(text.toPage, flip));
}
