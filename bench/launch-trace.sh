#!/usr/bin/env bash
# Where launch time goes, mark by mark (see bench/launch-trace.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
export VNO_EXE="$PWD/build/host/vornelo-pdf"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/launch-trace.mjs
fi
exec node bench/launch-trace.mjs
