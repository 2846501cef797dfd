// Copies the renderer's resources and the font files from their npm packages
// into public/, where Vite picks them up. Nothing copied here is committed.
import { cpSync, existsSync, mkdirSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const modules = join(root, "node_modules");
const pub = join(root, "public");

function copyDir(from, to) {
  if (!existsSync(from)) throw new Error(`missing ${from}: run npm ci`);
  mkdirSync(to, { recursive: true });
  cpSync(from, to, { recursive: true });
}

// pdf.js: CMaps, standard fonts, ICC profile and WebAssembly decoders.
const pdfjs = join(modules, "pdfjs-dist");
for (const dir of ["cmaps", "standard_fonts", "iccs", "wasm"]) {
  const from = join(pdfjs, dir);
  if (existsSync(from)) copyDir(from, join(pub, "pdfjs", dir));
}

// Font families as TTF files, flattened into /assets/.
const assets = join(pub, "assets");
mkdirSync(assets, { recursive: true });
const families = [
  "lato", "roboto", "open-sans", "lora", "jetbrains-mono", "caveat",
  "great-vibes", "allura", "sacramento",
];
for (const family of families) {
  const pkg = join(modules, "@expo-google-fonts", family);
  if (!existsSync(pkg)) throw new Error(`missing font package @expo-google-fonts/${family}`);
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, entry.name);
      if (entry.isDirectory()) walk(p);
      else if (entry.name.endsWith(".ttf")) cpSync(p, join(assets, entry.name));
    }
  };
  walk(pkg);
}
