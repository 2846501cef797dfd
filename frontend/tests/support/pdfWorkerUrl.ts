// Stands in for the bundled worker URL under Node: pdf.js's legacy worker,
// which its fake-worker path imports directly.
import { pathToFileURL } from "node:url";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
export default pathToFileURL(require.resolve("pdfjs-dist/legacy/build/pdf.worker.mjs")).href;
