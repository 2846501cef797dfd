#!/usr/bin/env bash
# Saving a large document, listing a big folder tree, pruning recovery blobs.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build/host --target vno_stores_bench -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
build/host/vno_stores_bench
