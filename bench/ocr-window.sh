#!/usr/bin/env bash
# Text recognition through the real window's Tools page beside OCRmyPDF
# (bench/ocr-window.mjs), under its own Xvfb screen.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
command -v ocrmypdf >/dev/null || { echo "ocr-window: ocrmypdf is missing (scripts/deps --bench installs it)" >&2; exit 1; }
export VNO_EXE="${VNO_EXE:-$PWD/build/host/vornelo-pdf}"
exec scripts/desktop-session node bench/ocr-window.mjs
