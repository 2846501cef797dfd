#!/usr/bin/env bash
# PDF builds of the front end's worker (Vitest bench).
set -euo pipefail
cd "$(dirname "$0")/.."
frontend/node_modules/.bin/vitest bench --run --root . --dir bench --config frontend/vite.config.ts export-build
