#!/usr/bin/env bash
# Text recognition beside OCRmyPDF (bench/ocr.run.ts).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v ocrmypdf >/dev/null || { echo "ocr: ocrmypdf is missing (scripts/deps --bench installs it)" >&2; exit 1; }
frontend/node_modules/.bin/vitest run --root . --config frontend/bench-run.config.ts ocr
