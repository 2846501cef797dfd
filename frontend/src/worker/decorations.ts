// Page numbers, header and footer texts, Bates numbers and the watermark,
// laid out on the page as it is seen: after its crop and its rotation.
import {
  beginText,
  concatTransformationMatrix,
  degrees,
  drawObject,
  endText,
  PDFArray,
  PDFName,
  PDFPage,
  PDFRef,
  popGraphicsState,
  pushGraphicsState,
  rotateAndSkewTextRadiansAndTranslate,
  rotateRadians,
  setFillingRgbColor,
  setFontAndSize,
  setGraphicsState,
  showText,
  translate,
  type PDFOperator,
} from "pdf-lib";

import { jpegOrientation, orientedImageMatrix } from "../model/exifOrientation";
import { standardFontMetrics } from "../model/text/fontMetrics";
import { layoutDecorations, watermarkPositions, watermarkSize, type DecorationPage } from "../model/layout";
import type { Decorations } from "../model/records";
import { cachedImage, type BuildContext } from "./buildContext";
import { colorOf, parseHexColor } from "./colors";
import { pageDrawSpace } from "./overlays";

export async function drawDecorations(
  ctx: BuildContext,
  page: PDFPage,
  d: Decorations,
  facts: DecorationPage,
): Promise<void> {
  const S = pageDrawSpace(page);
  const lines = layoutDecorations(d, facts, S.w, S.h, standardFontMetrics);
  if (lines.length > 0) {
    const font = await ctx.fonts.text(d.font, d.bold, false);
    for (const line of lines) {
      const P = S.map(line.x, S.h - line.baseline);
      page.drawText(line.text, {
        x: P.x,
        y: P.y,
        size: line.size,
        font: font.font,
        color: colorOf(d.color),
        rotate: degrees(S.rot),
      });
    }
  }

  const wm = d.watermark;
  if (!wm || !wm.enabled) return;
  if (wm.kind === "text" ? wm.text.trim() === "" : !(wm.kind === "image" && wm.image)) return;
  const size = watermarkSize(d, S.w, standardFontMetrics);
  const a = (wm.rotation * Math.PI) / 180;
  const c = Math.cos(a);
  const s = Math.sin(a);
  const out = ctx.out;
  const gs = page.node.newExtGState(
    "VnoWm",
    out.context.obj({ Type: "ExtGState", ca: wm.opacity, CA: wm.opacity }),
  );
  let paint: (angle: number, x: number, y: number) => PDFOperator[];
  if (wm.kind === "text") {
    const font = await ctx.fonts.text(d.font, true, false);
    const fontName = page.node.newFontDictionary("VnoWmF", font.font.ref);
    const shown = font.font.encodeText(font.metrics.encodable(wm.text));
    const [r, g, b] = parseHexColor(wm.color);
    paint = (angle, x, y) => [
      pushGraphicsState(),
      setGraphicsState(gs),
      beginText(),
      setFillingRgbColor(r, g, b),
      setFontAndSize(fontName, wm.size),
      rotateAndSkewTextRadiansAndTranslate(angle, 0, 0, x, y),
      showText(shown),
      endText(),
      popGraphicsState(),
    ];
  } else {
    const imgAsset = wm.image!;
    const img = await cachedImage(ctx, `wm:${imgAsset.bytes.length}`, imgAsset.bytes, imgAsset.mime);
    const imgName = page.node.newXObject("VnoWmI", img.ref);
    // Its size is the picture's shown shape; a turned JPEG is turned into it.
    const turn = imgAsset.mime === "image/jpeg" ? jpegOrientation(imgAsset.bytes) : 1;
    paint = (angle, x, y) => [
      pushGraphicsState(),
      setGraphicsState(gs),
      translate(x, y),
      rotateRadians(angle),
      concatTransformationMatrix(...orientedImageMatrix(turn, size.w, size.h)),
      drawObject(imgName),
      popGraphicsState(),
    ];
  }
  const angle = ((wm.rotation + S.rot) * Math.PI) / 180;
  const ops: PDFOperator[] = [];
  for (const { cx, cy } of watermarkPositions(d, S.w, S.h, size.w, size.h)) {
    const py = S.h - cy;
    const ox = cx - (size.w / 2) * c + (size.h / 2) * s;
    const oy = py - (size.w / 2) * s - (size.h / 2) * c;
    const P = S.map(ox, oy);
    ops.push(...paint(angle, P.x, P.y));
  }
  if (ops.length === 0) return;
  if (wm.under) {
    // Under the page's own content: the first content stream.
    page.node.normalize();
    const ref: PDFRef = out.context.register(out.context.contentStream(ops));
    const contents = page.node.Contents();
    if (contents instanceof PDFArray) contents.insert(0, ref);
    else page.node.set(PDFName.of("Contents"), out.context.obj([ref]));
  } else {
    page.pushOperators(...ops);
  }
}
