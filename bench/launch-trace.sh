#!/usr/bin/env bash
# Where launch time goes, mark by mark (see bench/launch-trace.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
export VNO_EXE="${VNO_EXE:-$PWD/build/host/vornelo-pdf}"
exec scripts/desktop-session node bench/launch-trace.mjs
