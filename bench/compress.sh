#!/usr/bin/env bash
# compress_pdf over the shared corpus of real-world and malformed PDFs:
# robustness (no crash, no hang, only the command's texts) and size and time
# per page beside Ghostscript's pdfwrite at /ebook.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build/host --target vno_compress_bench -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
corpus=${VNO_CORPUS:-../shared/corpus}
if [ ! -d "$corpus" ]; then
  echo "compress: the shared corpus is not at $corpus (set VNO_CORPUS); sweeping the repository's tests/corpus instead" >&2
  corpus=tests/corpus
fi
build/host/vno_compress_bench "$corpus" "${1:-medium}"
