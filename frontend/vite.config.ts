import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The host serves dist/ from its compiled-in table at vno://localhost/.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsDir: "assets",
    chunkSizeWarningLimit: 4096,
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
