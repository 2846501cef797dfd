#!/usr/bin/env bash
# The viewer in the real window beside `mutool draw` (see bench/viewer.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
export VNO_EXE="$PWD/build/host/vornelo-pdf"
if ! command -v mutool >/dev/null; then
  echo "bench/viewer.sh: mutool is not installed (scripts/deps --bench installs it); the peer column stays empty"
fi
exec scripts/desktop-session node bench/viewer.mjs
