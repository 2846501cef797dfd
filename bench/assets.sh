#!/usr/bin/env bash
# Time to serve each file of the compiled-in front end (brotli-decoded per request).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build/host --target vno_assets_bench -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
build/host/vno_assets_bench
