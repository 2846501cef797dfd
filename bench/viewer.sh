#!/usr/bin/env bash
# The viewer in the real window beside `mutool draw` (see bench/viewer.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
export VNO_EXE="$PWD/build/host/vornelo-pdf"
# The bare WebKitGTK window its launch is set beside.
cmake --build build/host --target vno_webkit_floor >/dev/null
export VNO_FLOOR_EXE="$PWD/build/host/webkit-floor"
if ! command -v mutool >/dev/null; then
  echo "bench/viewer.sh: mutool is not installed (scripts/deps --bench installs it); the peer column stays empty"
fi
exec scripts/desktop-session node bench/viewer.mjs
