#!/usr/bin/env bash
# Sets up, builds and runs every test: the suite in a release build, the
# suite again under AddressSanitizer + UBSan, and each fuzz target for a
# short bounded time (FUZZ_SECONDS, default 30) with clang's libFuzzer, then
# the page in the browser (scripts/test-web.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

passed=0
failed=0
# Runs ctest in a build folder and adds its counts to the totals.
suite() {
  local dir=$1 log
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure -j "${JOBS:-$(nproc)}") | tee "$log"
  local line total bad
  line=$(grep -oE '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  bad=${line%% *}
  total=${line##* }
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  rm -f "$log"
}

echo "== release build"
scripts/build.sh release
suite build/release

echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
scripts/build.sh sanitize
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 suite build/sanitize

shopt -s nullglob
targets=(fuzz/*_fuzz.cpp)
if [ ${#targets[@]} -gt 0 ]; then
  echo "== fuzzing (${FUZZ_SECONDS:-30} s per target)"
  scripts/build.sh fuzz
  for src in "${targets[@]}"; do
    name=$(basename "$src" .cpp)
    scratch=$(mktemp -d)
    # New inputs go to a scratch folder; the committed corpus is only read.
    # The corpora hold inputs of several megabytes, which the replay tests run
    # whole; mutating them would slow fuzzing a hundredfold, so new inputs
    # stay small (longer seeds are cut to this length). Memory must follow
    # the input: one allocation over 64 MB, or a process over 1 GB, for an
    # input of at most 4 KiB is a finding.
    "build/fuzz/fuzz/$name" -max_len=4096 -max_total_time="${FUZZ_SECONDS:-30}" -timeout=10 \
      -rss_limit_mb=1024 -malloc_limit_mb=64 \
      -print_final_stats=0 "$scratch" "fuzz/corpus/$name" 2>"$scratch.log" || {
        tail -50 "$scratch.log"; echo "fuzz: $name failed" >&2; exit 1; }
    tail -1 "$scratch.log"
    rm -rf "$scratch" "$scratch.log"
  done
fi
echo "== the page in the browser (the engine in WebAssembly, headless Chromium)"
log=$(mktemp)
scripts/test-web.sh | tee "$log"
line=$(grep -oE '^tests: [0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
rm -f "$log"
web_passed=${line#tests: }
web_passed=${web_passed%% *}
web_failed=${line##*, }
passed=$((passed + web_passed))
failed=$((failed + ${web_failed%% *}))

echo "all test stages passed"
echo "tests: $passed passed, $failed failed"
