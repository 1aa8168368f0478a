#!/usr/bin/env bash
# Figures of the page in the browser beside the native program, in one run
# (see web/bench.mjs): builds both first. Extra arguments go to the
# benchmark (e.g. --words 200000).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-web.sh >/dev/null
scripts/build.sh release >/dev/null
node web/bench.mjs --lexmill build/release/lexmill --web build/web --engine build/web-obj "$@"
