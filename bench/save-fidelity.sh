#!/usr/bin/env bash
# A save without edits of every corpus file and fixture, compared with the
# original by poppler and qpdf (see bench/save-fidelity.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The worker's build as the program bundles it, for Node.
(cd frontend && node -e '
  import("rolldown").then(({ build }) =>
    build({ input: "src/worker/build.ts", platform: "node", logLevel: "silent", output: { file: process.argv[1], format: "esm" } }),
  ).catch((e) => { console.error(e); process.exit(1); });' "$out/build.mjs")
folders=(tests/corpus frontend/tests/fixtures)
[ -d ../shared/corpus ] && folders=(../shared/corpus "${folders[@]}")
node bench/save-fidelity.mjs "$out/build.mjs" "${folders[@]}"
