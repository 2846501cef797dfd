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

import { applyMatrix, multiplyMatrix, type Matrix } from "../model/geometry";
import type { OcrPageText, OcrWord } from "../model/records";
import { encodableText, fontCharset, helveticaFor } from "./fontCache";
import { viewBox } from "./pdfObjects";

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
