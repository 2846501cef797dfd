#!/usr/bin/env bash
# Every file of ../shared/corpus in the real window (see bench/corpus-sweep.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
export VNO_EXE="$PWD/build/host/vornelo-pdf"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/corpus-sweep.mjs
fi
exec node bench/corpus-sweep.mjs
