#!/usr/bin/env bash
# The viewer in the real window beside `mutool draw` (see bench/viewer.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
export VNO_EXE="$PWD/build/host/vornelo-pdf"
if ! command -v mutool >/dev/null; then
  echo "bench/viewer.sh: mutool is not installed (scripts/deps --bench installs it); the peer column stays empty"
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/viewer.mjs
fi
exec node bench/viewer.mjs
