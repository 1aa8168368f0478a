#!/usr/bin/env bash
# Tests the page in the browser: builds it (scripts/build-web.sh) and the
# native program, then
#   0. the page's own logic under node (web/test/units.mjs);
#   1. the engine in WebAssembly against the native program under node: the
#      start-up self-test, seeded command lines, every node of every example
#      and the engine's fuzz corpus, byte for byte (web/test/compare.mjs);
#   2. the page in headless Chromium (web/test/page.mjs).
# Ends with "tests: N passed, M failed"; exits 1 when anything failed or is
# missing. The page's picture goes to build/web-test/playground.png, or to
# SCREENSHOT=FILE (docs/playground.png renews the README's).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-web.sh
[ -x build/release/lexmill ] || scripts/build.sh release

passed=0
failed=0
# Runs one test program and adds the counts of its last line to the totals.
stage() {
  local log status=0
  log=$(mktemp)
  "$@" | tee "$log" || status=$?
  local line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1 || true)
  rm -f "$log"
  if [ -z "$line" ]; then
    echo "test-web: $* ended without its counts (status $status)" >&2
    failed=$((failed + 1))
    return
  fi
  local p=${line%% passed*} f=${line#*, }
  passed=$((passed + p))
  failed=$((failed + ${f%% failed}))
  if [ "$status" -ne 0 ] && [ "${f%% failed}" -eq 0 ]; then failed=$((failed + 1)); fi
}

echo "== web: the page's own logic under node"
stage node web/test/units.mjs
echo "== web: the engine in WebAssembly against the native program"
stage node web/test/compare.mjs --lexmill build/release/lexmill --engine build/web-obj \
  --selftest build/web-obj/selftest.js --corpus fuzz/corpus/engine_fuzz
echo "== web: the page in headless Chromium"
shot=${SCREENSHOT:-build/web-test/playground.png}
mkdir -p "$(dirname "$shot")"
stage node web/test/page.mjs --lexmill build/release/lexmill --web build/web --screenshot "$shot"

echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
