// Copies the renderer's resources and the font files from their npm packages
// into public/, where Vite picks them up. Nothing copied here is committed.
// All of public/ is compiled into the executable, so only what the program
// uses is copied, and stale copies from earlier runs are removed first.
import { cpSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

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
// Text recognition: the worker script, the LSTM-only core with SIMD (its
// WebAssembly inlined, so one file) and the English model. The program asks
// for these paths under /ocr/ and never downloads anything.
export const ocrFiles = [
  ["tesseract.js/dist/worker.min.js", "worker.min.js"],
  ["tesseract.js/dist/worker.min.js.LICENSE.txt", "worker.min.js.LICENSE.txt"],
  ["tesseract.js/LICENSE.md", "LICENSE.md"],
  ["tesseract.js-core/tesseract-core-simd-lstm.wasm.js", "core/tesseract-core-simd-lstm.wasm.js"],
  ["tesseract.js-core/LICENSE", "core/LICENSE"],
  // The integer-quantised LSTM model: the LSTM-only core reads nothing else,
  // and it is a quarter of the size of the full one.
  ["@tesseract.js-data/eng/4.0.0_best_int/eng.traineddata.gz", "lang/eng.traineddata.gz"],
];

export const fontFiles = families.flatMap(([pkg, stem, faces]) =>
  faces.map((face) => `${pkg}/${face}/${stem}_${face}.ttf`),
);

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

  for (const [pkg, stem] of families) {
    const licence = join(fonts, pkg, "LICENSE_FONT");
    if (existsSync(licence)) cpSync(licence, join(assets, `${stem}-LICENSE.txt`));
  }
}

// Imported by tests for the list alone; run by the build.
if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) copyAssets();
