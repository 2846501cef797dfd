#!/usr/bin/env bash
# The renderer's page-tree index on every corpus file and on 100,000 flat
# pages, beside the renderer on the file as it stands (bench/page-index.run.ts).
set -euo pipefail
cd "$(dirname "$0")/.."
frontend/node_modules/.bin/vitest run --root . --config frontend/bench-run.config.ts page-index
