#!/usr/bin/env bash
# Every file of ../shared/corpus in the real window (see bench/corpus-sweep.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
export VNO_EXE="$PWD/build/host/vornelo-pdf"
exec scripts/desktop-session node bench/corpus-sweep.mjs
