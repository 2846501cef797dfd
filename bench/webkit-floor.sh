#!/usr/bin/env bash
# The bare WebKitGTK window beside the program, setting by setting (see bench/webkit-floor.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
cmake --build build/host --target vno_webkit_floor >/dev/null
export VNO_EXE="${VNO_EXE:-$PWD/build/host/vornelo-pdf}"
export VNO_FLOOR_EXE="${VNO_FLOOR_EXE:-$PWD/build/host/webkit-floor}"
exec scripts/desktop-session node bench/webkit-floor.mjs
