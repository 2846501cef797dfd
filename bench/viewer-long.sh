#!/usr/bin/env bash
# Long documents in the real window beside evince and qpdf (see bench/viewer-long.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
export VNO_EXE="${VNO_EXE:-$PWD/build/host/vornelo-pdf}"
for tool in evince xwd; do
  command -v "$tool" >/dev/null || echo "bench/viewer-long.sh: $tool is not installed (scripts/deps --bench installs it); the peer column stays empty"
done
exec scripts/desktop-session node bench/viewer-long.mjs
