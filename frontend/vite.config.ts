import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The credits name the versions this build bundles, read from the installed packages.
function installedVersion(name: string): string {
  const file = fileURLToPath(new URL(`./node_modules/${name}/package.json`, import.meta.url));
  return (JSON.parse(readFileSync(file, "utf8")) as { version: string }).version;
}
const bundledPackages = ["pdfjs-dist", "pdf-lib", "@pdf-lib/fontkit", "tesseract.js", "react"];

// The host serves dist/ from its compiled-in table at vno://localhost/.
export default defineConfig({
  base: "/",
  define: {
    __VNO_BUNDLED_VERSIONS__: JSON.stringify(Object.fromEntries(bundledPackages.map((n) => [n, installedVersion(n)]))),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsDir: "assets",
    chunkSizeWarningLimit: 4096,
    // The webview fetches a chunk named by a modulepreload link a second time
    // when the import asks for it (the asset scheme has no cache to share),
    // so preloading only doubles the work; a chunk's CSS still loads with it.
    modulePreload: false,
  },
  worker: { format: "es" },
  test: {
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    environment: "node",
    testTimeout: 30000,
    // Node 20 runs only pdf.js's legacy build; the program uses the modern one.
    alias: [
      { find: /^pdfjs-dist$/, replacement: "pdfjs-dist/legacy/build/pdf.mjs" },
      {
        find: /^\.\/renderer\.worker\.ts\?worker&url$/,
        replacement: fileURLToPath(new URL("./tests/support/pdfWorkerUrl.ts", import.meta.url)),
      },
    ],
  },
});
