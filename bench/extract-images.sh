#!/usr/bin/env bash
# Image extraction throughput against poppler's `pdfimages -all`, on
# synthetic documents and on the image-heavy files of the shared corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build/host --target vno_extract_images_bench -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
corpus=${VNO_CORPUS:-../shared/corpus}
files=()
for f in alphatrans.pdf cmykjpeg.pdf firefox_logo.pdf colorkeymask.pdf; do
  if [ -f "$corpus/$f" ]; then files+=("$corpus/$f"); else echo "extract-images: $corpus/$f is missing (set VNO_CORPUS); only the synthetic documents run" >&2; fi
done
build/host/vno_extract_images_bench "${files[@]}"
