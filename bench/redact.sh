#!/usr/bin/env bash
# Apply redactions with searchable pages, one page at a time and through the
# recognition pool, beside the tesseract command (bench/redact.run.ts).
set -euo pipefail
cd "$(dirname "$0")/.."
frontend/node_modules/.bin/vitest run --root . --config frontend/bench-run.config.ts redact
