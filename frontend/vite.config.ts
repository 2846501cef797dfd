import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The credits name the versions this build bundles, read from the installed packages.
function installedVersion(name: string): string {
  const file = fileURLToPath(new URL(`./node_modules/${name}/package.json`, import.meta.url));
  return (JSON.parse(readFileSync(file, "utf8")) as { version: string }).version;
}
const bundledPackages = ["pdfjs-dist", "pdf-lib", "@pdf-lib/fontkit", "tesseract.js", "react"];

// What the page loads as it opens a document at launch, beside the files
// index.html names: the renderer's worker and the chunks of the loader, the
// drawing ahead and the editor, with the chunks they import. The host
// decompresses them while the window starts (start-files.txt, a path a line).
const startModules = ["src/core/loader.ts", "src/core/renderer/drawingAhead.ts", "src/editor/workspace/EditorPane.tsx"];
const rendererWorkerFile = /^assets\/renderer\.worker-[\w-]+\.js$/;

function startFiles(): Plugin {
  return {
    name: "vno-start-files",
    apply: "build",
    generateBundle(_options, bundle) {
      const files = new Set<string>();
      const add = (fileName: string) => {
        const out = bundle[fileName];
        if (!out || files.has(fileName)) return;
        files.add(fileName);
        if (out.type === "chunk") out.imports.forEach(add);
      };
      for (const module of startModules) {
        const id = fileURLToPath(new URL(`./${module}`, import.meta.url));
        const chunk = Object.values(bundle).find((out) => out.type === "chunk" && out.moduleIds.includes(id));
        if (!chunk) this.error(`start-files.txt: no chunk holds ${module}`);
        add(chunk.fileName);
      }
      const workers = Object.keys(bundle).filter((name) => rendererWorkerFile.test(name));
      if (workers.length !== 1) this.error(`start-files.txt: ${workers.length} renderer workers in the bundle`);
      // index.html names the entry chunk itself.
      const isEntry = (fileName: string) => {
        const out = bundle[fileName];
        return out?.type === "chunk" && out.isEntry;
      };
      // The worker is asked for first, and is the largest.
      const list = [workers[0]!, ...[...files].filter((f) => !isEntry(f))];
      this.emitFile({ type: "asset", fileName: "start-files.txt", source: list.map((f) => `/${f}\n`).join("") });
    },
  };
}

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
  plugins: [startFiles()],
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
