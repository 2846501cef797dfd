#!/usr/bin/env bash
# Peak memory of extract, grayscale and compress on small hostile PDFs (and
# the shared corpus when it is there), beside pdfimages and Ghostscript; then
# where the viewer's memory goes, process by process (bench/viewer-memory.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
cmake --build build/host --target vno_memory_bench -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
corpus=${VNO_CORPUS:-../shared/corpus}
if [ -d "$corpus" ]; then
  build/host/vno_memory_bench "$corpus"
else
  echo "memory: the shared corpus is not at $corpus (set VNO_CORPUS); only the generated files run" >&2
  build/host/vno_memory_bench
fi
export VNO_EXE="${VNO_EXE:-$PWD/build/host/vornelo-pdf}"
scripts/desktop-session node bench/viewer-memory.mjs
