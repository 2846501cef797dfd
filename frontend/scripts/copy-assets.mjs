// Copies the renderer's resources and the font files from their npm packages
// into public/, where Vite picks them up. Nothing copied here is committed.
// All of public/ is compiled into the executable, so only what the program
// uses is copied, and stale copies from earlier runs are removed first.
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { gzipSync } from "node:zlib";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const modules = join(root, "node_modules");
const pub = join(root, "public");

function need(path, what) {
  if (!existsSync(path)) throw new Error(`missing ${what} (${path}): run npm ci`);
  return path;
}

// The font catalogue's faces, as paths inside @expo-google-fonts: four faces
// of the text families, two of Caveat, one of each script family.
const four = ["400Regular", "700Bold", "400Regular_Italic", "700Bold_Italic"];
const families = [
  ["lato", "Lato", four],
  ["roboto", "Roboto", four],
  ["open-sans", "OpenSans", four],
  ["lora", "Lora", four],
  ["jetbrains-mono", "JetBrainsMono", four],
  ["caveat", "Caveat", ["400Regular", "700Bold"]],
  ["great-vibes", "GreatVibes", ["400Regular"]],
  ["allura", "Allura", ["400Regular"]],
  ["sacramento", "Sacramento", ["400Regular"]],
];
// Text recognition: the worker script and the LSTM-only core with SIMD (its
// WebAssembly inlined, so one file); the English model follows. The program
// asks for these paths under /ocr/ and never downloads anything.
export const ocrFiles = [
  ["tesseract.js/dist/worker.min.js", "worker.min.js"],
  ["tesseract.js/dist/worker.min.js.LICENSE.txt", "worker.min.js.LICENSE.txt"],
  ["tesseract.js/LICENSE.md", "LICENSE.md"],
  ["tesseract.js-core/tesseract-core-simd-lstm.wasm.js", "core/tesseract-core-simd-lstm.wasm.js"],
  ["tesseract.js-core/LICENSE", "core/LICENSE"],
];

// The fast English model, from Debian's tesseract-ocr-eng (tessdata_fast,
// Apache-2.0), gzip-compressed into lang/eng.traineddata.gz. tesseract.js's
// own npm data package holds only the full and best-integer models, whose
// larger network reads a page about a quarter slower for the same words.
export const ocrModelDir = "/usr/share/tesseract-ocr/5/tessdata";

export function ocrModel() {
  const path = join(ocrModelDir, "eng.traineddata");
  if (!existsSync(path)) throw new Error(`missing the English recognition model (${path}): run scripts/deps`);
  return path;
}

export const fontFiles = families.flatMap(([pkg, stem, faces]) =>
  faces.map((face) => `${pkg}/${face}/${stem}_${face}.ttf`),
);

// The renderer's own rules for its text layer and annotation layer, taken
// out of its viewer stylesheet; the rest of that sheet styles a whole viewer
// and would reach our own elements through class names like "hidden".
const layerSelector = /\.(textLayer|annotationLayer)\b/;

// Top-level rules and at-rule blocks of a stylesheet, as [prelude, body] pairs.
function cssBlocks(css) {
  const blocks = [];
  let i = 0;
  while (i < css.length) {
    const open = css.indexOf("{", i);
    if (open < 0) break;
    let depth = 1;
    let j = open + 1;
    let quote = null;
    for (; j < css.length && depth > 0; j++) {
      const c = css[j];
      if (quote) {
        if (c === "\\") j++;
        else if (c === quote) quote = null;
      } else if (c === '"' || c === "'") quote = c;
      else if (c === "{") depth++;
      else if (c === "}") depth--;
    }
    const prelude = css.slice(i, open).replace(/\/\*[\s\S]*?\*\//g, "").trim();
    blocks.push([prelude, css.slice(open + 1, j - 1)]);
    i = j;
  }
  return blocks;
}

export function layerRules(css) {
  const out = [];
  for (const [prelude, body] of cssBlocks(css)) {
    if (prelude.startsWith("@")) {
      if (!prelude.startsWith("@media") && !prelude.startsWith("@supports")) continue;
      const inner = layerRules(body);
      if (inner) out.push(`${prelude}{\n${inner}\n}`);
    } else if (layerSelector.test(prelude)) {
      out.push(`${prelude}{${body}}`);
    }
  }
  return out.join("\n");
}

function copyAssets() {
  // pdf.js: CMaps, standard fonts, ICC profile and WebAssembly decoders, with
  // the package's licence beside them.
  const pdfjs = need(join(modules, "pdfjs-dist"), "pdfjs-dist");
  const pdfjsOut = join(pub, "pdfjs");
  rmSync(pdfjsOut, { recursive: true, force: true });
  for (const dir of ["cmaps", "standard_fonts", "iccs", "wasm"]) {
    cpSync(need(join(pdfjs, dir), `pdfjs-dist/${dir}`), join(pdfjsOut, dir), { recursive: true });
  }
  cpSync(need(join(pdfjs, "LICENSE"), "pdfjs-dist/LICENSE"), join(pdfjsOut, "LICENSE"));
  const viewerCss = readFileSync(need(join(pdfjs, "web", "pdf_viewer.css"), "pdfjs-dist/web/pdf_viewer.css"), "utf8");
  writeFileSync(join(pdfjsOut, "layers.css"), layerRules(viewerCss));

  // Font files flattened into /assets/ under their own names, each family's
  // licence beside them.
  const assets = join(pub, "assets");
  rmSync(assets, { recursive: true, force: true });
  mkdirSync(assets, { recursive: true });
  const fonts = join(modules, "@expo-google-fonts");
  for (const file of fontFiles) {
    cpSync(need(join(fonts, file), `@expo-google-fonts/${file}`), join(assets, basename(file)));
  }
  const ocr = join(pub, "ocr");
  rmSync(ocr, { recursive: true, force: true });
  for (const [from, to] of ocrFiles) {
    mkdirSync(dirname(join(ocr, to)), { recursive: true });
    cpSync(need(join(modules, from), from), join(ocr, to));
  }
  mkdirSync(join(ocr, "lang"), { recursive: true });
  writeFileSync(join(ocr, "lang", "eng.traineddata.gz"), gzipSync(readFileSync(ocrModel()), { level: 9 }));

  for (const [pkg, stem] of families) {
    const licence = join(fonts, pkg, "LICENSE_FONT");
    if (existsSync(licence)) cpSync(licence, join(assets, `${stem}-LICENSE.txt`));
  }
}

// Imported by tests for the list alone; run by the build.
if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) copyAssets();
