#!/usr/bin/env bash
# Where launch time goes, mark by mark (see bench/launch-trace.mjs).
# VNO_BENCH_CPUS (a taskset list, "0,1") runs the whole session on those
# processors only, as on a two-processor machine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
export VNO_EXE="${VNO_EXE:-$PWD/build/host/vornelo-pdf}"
if [ -n "${VNO_BENCH_CPUS:-}" ]; then
  exec taskset -c "$VNO_BENCH_CPUS" scripts/desktop-session node bench/launch-trace.mjs
fi
exec scripts/desktop-session node bench/launch-trace.mjs
