// Copies the renderer's resources and the font files from their npm packages
// into public/, where Vite picks them up. Nothing copied here is committed.
// All of public/ is compiled into the executable, so only what the program
// uses is copied, and stale copies from earlier runs are removed first.
import { cpSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const modules = join(root, "node_modules");
const pub = join(root, "public");

function need(path, what) {
  if (!existsSync(path)) throw new Error(`missing ${what} (${path}): run npm ci`);
  return path;
}

// pdf.js: CMaps, standard fonts, ICC profile and WebAssembly decoders, with
// the package's licence beside them.
const pdfjs = need(join(modules, "pdfjs-dist"), "pdfjs-dist");
const pdfjsOut = join(pub, "pdfjs");
rmSync(pdfjsOut, { recursive: true, force: true });
for (const dir of ["cmaps", "standard_fonts", "iccs", "wasm"]) {
  cpSync(need(join(pdfjs, dir), `pdfjs-dist/${dir}`), join(pdfjsOut, dir), { recursive: true });
}
cpSync(need(join(pdfjs, "LICENSE"), "pdfjs-dist/LICENSE"), join(pdfjsOut, "LICENSE"));

// The font catalogue's faces as TTF files, flattened into /assets/ under their
// own file names: four faces of the text families, two of Caveat, one of each
// script family.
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
const assets = join(pub, "assets");
rmSync(assets, { recursive: true, force: true });
mkdirSync(assets, { recursive: true });
for (const [pkg, stem, faces] of families) {
  const dir = need(join(modules, "@expo-google-fonts", pkg), `@expo-google-fonts/${pkg}`);
  for (const face of faces) {
    const file = need(join(dir, face, `${stem}_${face}.ttf`), `${pkg} ${face}`);
    cpSync(file, join(assets, basename(file)));
  }
  // The fonts' licence travels with them.
  const licence = join(dir, "LICENSE_FONT");
  if (existsSync(licence)) cpSync(licence, join(assets, `${stem}-LICENSE.txt`));
}
