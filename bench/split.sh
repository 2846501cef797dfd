#!/usr/bin/env bash
# Split beside qpdf --split-pages (bench/split.run.ts).
set -euo pipefail
cd "$(dirname "$0")/.."
frontend/node_modules/.bin/vitest run --root . --config frontend/bench-run.config.ts split
