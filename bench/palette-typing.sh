#!/usr/bin/env bash
# Key press to painted character in the command palette and the password
# field of the real window, over a long document, beside the engine's
# reference browser; under its own Xvfb screen of 1400 x 900.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
export VNO_EXE="${VNO_EXE:-$PWD/build/host/vornelo-pdf}"
exec scripts/desktop-session --screen 1400x900x24 node bench/palette-typing.mjs
