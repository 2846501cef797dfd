#!/usr/bin/env bash
# Text measuring and text-box layout of the front end (Vitest bench).
set -euo pipefail
cd "$(dirname "$0")/.."
frontend/node_modules/.bin/vitest bench --run --root . --dir bench --config frontend/vite.config.ts text-layout
