// Scans for the text-recognition tests: lines of known words drawn black on
// white at scanner resolution, placed as the only content of a PDF page, so
// the page has no text of its own.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

import { buildPdf } from "./pdf.js";

const frontend = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "frontend");
const { createCanvas, GlobalFonts } = createRequire(join(frontend, "package.json"))("@napi-rs/canvas");
GlobalFonts.registerFromPath(join(frontend, "node_modules", "@expo-google-fonts", "lato", "700Bold", "Lato_700Bold.ttf"), "LatoScan");

/** A PDF of one `pageW` x `pageH` point page showing `lines` as a `w` x `h` pixel grey image. */
export function scanPdf(lines, { w = 1000, h = 300, size = 56, pageW = 480, pageH = 144 } = {}) {
  const c = createCanvas(w, h);
  const ctx = c.getContext("2d");
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, w, h);
  ctx.fillStyle = "#000000";
  ctx.font = `${size}px LatoScan`;
  lines.forEach((line, i) => ctx.fillText(line, size, size * 2 * (i + 1)));
  const rgba = ctx.getImageData(0, 0, w, h).data;
  const grey = Buffer.alloc(w * h);
  for (let i = 0; i < grey.length; i++) grey[i] = rgba[i * 4];
  return buildPdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${pageW} ${pageH}] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>`,
    { data: `q ${pageW} 0 0 ${pageH} 0 0 cm /Im1 Do Q` },
    { dict: `/Type /XObject /Subtype /Image /Width ${w} /Height ${h} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode`, data: deflateSync(grey) },
  ]);
}
