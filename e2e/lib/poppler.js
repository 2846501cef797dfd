// A saved file read back by poppler: a page drawn in colour or grey, its pixels in a
// box given in points, and its words with their boxes.
import { spawnSync } from "node:child_process";

// Page `page` drawn at `dpi`: width, height and three bytes (RGB) per pixel.
export function colourPage(path, { page = 1, dpi = 72 } = {}) {
  const r = spawnSync("pdftoppm", ["-r", String(dpi), "-f", String(page), "-l", String(page), "-singlefile", path], { maxBuffer: 256 << 20 });
  if (r.status !== 0) throw new Error(`pdftoppm failed: ${r.stderr}`);
  const ppm = r.stdout;
  // P6 header: magic, width, height, maxval, one white-space byte, then the pixels.
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(ppm[at]))) at++;
    let word = "";
    while (!/\s/.test(String.fromCharCode(ppm[at]))) word += String.fromCharCode(ppm[at++]);
    fields.push(word);
  }
  const [width, height] = [Number(fields[1]), Number(fields[2])];
  return { width, height, dpi, pixels: ppm.subarray(at + 1, at + 1 + width * height * 3) };
}

// Page `page` drawn in grey at `dpi`: width, height and the level at a pixel.
export function grayPage(path, { page = 1, dpi = 72 } = {}) {
  const r = spawnSync("pdftoppm", ["-r", String(dpi), "-gray", "-f", String(page), "-l", String(page), path], { maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(`pdftoppm failed: ${r.stderr}`);
  // Binary PGM: "P5\n<w> <h>\n255\n" and the bytes.
  const head = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(r.stdout.subarray(0, 40).toString("latin1"));
  if (!head) throw new Error("pdftoppm gave no PGM");
  const w = Number(head[1]);
  const data = r.stdout.subarray(head[0].length);
  return { w, h: Number(head[2]), px: (x, y) => data[y * w + x] };
}

// The [r, g, b] pixels inside a box [x0, y0, x1, y1] in points (y down).
export function boxColours(img, [x0, y0, x1, y1]) {
  const k = img.dpi / 72;
  const out = [];
  for (let y = Math.max(0, Math.round(y0 * k)); y < Math.min(img.height, Math.round(y1 * k)); y++) {
    for (let x = Math.max(0, Math.round(x0 * k)); x < Math.min(img.width, Math.round(x1 * k)); x++) {
      const i = (y * img.width + x) * 3;
      out.push([img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]]);
    }
  }
  return out;
}

// Every word of every page with its box in points (y down).
export function popplerWords(path) {
  const r = spawnSync("pdftotext", ["-bbox", path, "-"], { encoding: "utf8", maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(`pdftotext failed: ${r.stderr}`);
  return r.stdout.split("<page").slice(1).map((page) =>
    [...page.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
      text: m[5],
      box: [Number(m[1]), Number(m[2]), Number(m[3]), Number(m[4])],
    })),
  );
}

// The fonts pdffonts lists: name and type.
export function popplerFonts(path) {
  const r = spawnSync("pdffonts", [path], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`pdffonts failed: ${r.stderr}`);
  return r.stdout
    .split("\n")
    .slice(2)
    .filter((l) => l.trim() !== "")
    .map((l) => {
      const [name, ...rest] = l.trim().split(/\s+/);
      return { name, type: rest.join(" ") };
    });
}
