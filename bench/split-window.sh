#!/usr/bin/env bash
# Split through the real window's Tools page beside qpdf --split-pages
# (bench/split-window.mjs), under its own Xvfb screen.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
export VNO_EXE="${VNO_EXE:-$PWD/build/host/vornelo-pdf}"
exec scripts/desktop-session node bench/split-window.mjs
