#!/usr/bin/env bash
# Sets up, builds and runs every test, in stages:
#   setup            the Debian and npm packages (scripts/setup.sh, setup-web.sh)
#   release build    the program, its tests and benchmarks (scripts/build.sh release)
#   release tests    ctest in build/release
#   sanitizer build  the program, its tests and the fuzz targets, built with
#                    clang under AddressSanitizer + UBSan (scripts/build.sh sanitize)
#   sanitizer tests  ctest in build/sanitize, less the checks of installed
#                    files and of the docs' transcripts (labels install and
#                    docs): they check files and texts, which the release
#                    tests have checked, not memory
#   fuzzing          each fuzz target: every input of its corpus once (the
#                    sanitizer tests leave to this the corpora it runs whole),
#                    then FUZZ_SECONDS (default 30) of fuzzing; JOBS targets at a time
#   web build        the page (scripts/build-web.sh)
#   browser tests    the page in WebAssembly and headless Chromium (scripts/test-web.sh)
# Prints one line per stage with its result, wall time and CPU time (user +
# system, of the stage's processes), and each fuzz target with its runs and
# time. The whole output of a stage goes to build/test-logs/STAGE.log; what
# failed is printed in full. A stage whose build failed is skipped, the rest
# run. Ends with the total time and "tests: N passed, M failed"; exits 1 when
# anything failed. JOBS sets the parallel jobs (default: the cores).
set -uo pipefail
cd "$(dirname "$0")/.."
export JOBS=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-30}
logs=build/test-logs
mkdir -p "$logs"
rm -f "$logs"/*.log

passed=0
failed=0
skipped=0
broken=()    # the stages that failed
tty=0
[ -t 1 ] && tty=1

# Times as m:ss.
clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
# Sets cpu to the CPU seconds (user + system) used so far by this shell's
# finished children. `times` must run in this shell, not in a subshell.
cpu_now() {
  times >"$logs/times"
  cpu=$(awk 'END { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d\n", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$logs/times")
}

# Runs a command for stage NAME, its output into build/test-logs/NAME.log
# (spaces as dashes). On a terminal the stage's line shows a progress count
# read from the output (ninja's [n/N], ctest's n/N). Sets stage_status,
# stage_wall, stage_cpu and stage_log.
run() {
  local name=$1
  shift
  stage_log=$logs/${name// /-}.log
  printf '  %-16s ' "$name"
  local t0=$SECONDS c0 cpu
  cpu_now
  c0=$cpu
  if [ "$tty" -eq 1 ]; then
    "$@" 2>&1 | tee "$stage_log" | while IFS= read -r line; do
      if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] || $line =~ ^\ *([0-9]+)/([0-9]+)\ Test ]]; then
        printf '\r  %-16s %s/%s' "$name" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
      fi
    done
    stage_status=${PIPESTATUS[0]}
    printf '\r  %-16s ' "$name"
  else
    "$@" >"$stage_log" 2>&1
    stage_status=$?
  fi
  stage_wall=$((SECONDS - t0))
  cpu_now
  stage_cpu=$((cpu - c0))
}

# Ends the stage's line: result, times and a note.
report() {
  local result=ok
  if [ "$stage_status" -ne 0 ]; then
    result=FAILED
    broken+=("$1")
  fi
  printf '%-6s %6s  (CPU %s)%s\n' "$result" "$(clock "$stage_wall")" "$(clock "$stage_cpu")" "${2:+  $2}"
}

# A build stage: on failure, the compiler's messages (from ninja's first
# FAILED line on) or the log's end.
build_stage() {
  local name=$1
  shift
  run "$name" "$@"
  report "$name"
  if [ "$stage_status" -ne 0 ]; then
    if grep -q '^FAILED: ' "$stage_log"; then
      sed -n '/^FAILED: /,$p' "$stage_log" | head -n 300
    else
      tail -n 100 "$stage_log"
    fi
  fi
  return "$stage_status"
}

# A ctest stage in build folder DIR, with more ctest arguments after it.
# Counts passed, failed and skipped tests; prints each failed test's output.
ctest_stage() {
  local name=$1 dir=$2
  shift 2
  run "$name" ctest --test-dir "$dir" --output-on-failure --no-label-summary -j "$JOBS" "$@"
  local p f s total
  total=$(grep -oE 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$stage_log" | tail -1)
  f=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$total")
  total=${total##* }
  s=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Skipped ' "$stage_log")
  if [ -z "$total" ]; then
    stage_status=1
    report "$name" "ctest gave no summary"
    tail -n 50 "$stage_log"
    failed=$((failed + 1))
    return
  fi
  p=$((total - f - s))
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
  local note="$p passed, $f failed"
  [ "$s" -gt 0 ] && note+=", $s skipped"
  report "$name" "$note"
  if [ "$f" -gt 0 ] || [ "$stage_status" -ne 0 ]; then
    # Each failed test: its name and result, then its output up to the next
    # test's line or ctest's summary.
    awk '/^ *[0-9]+\/[0-9]+ Test +#/ {
           show = ($0 !~ / Passed +[0-9.]+ sec$/ && $0 !~ / Skipped /)
           if (show) {
             line = $0
             sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", line)
             sub(/ \.+ */, " ", line)
             sub(/\*\*\*/, " ", line)
             gsub(/  +/, " ", line)
             print "--- " line
           }
           next
         }
         /^ *Start +[0-9]+: / || /^[0-9]+% tests passed/ { show = 0 }
         show' "$stage_log"
  fi
}

# Fuzzes each target from its committed corpus, which is only read: new
# inputs go to a scratch folder, findings to build/fuzz-findings/. libFuzzer
# first runs every input of the corpus once, then mutates them for
# FUZZ_SECONDS (its own -max_total_time counts the first pass too, which
# for a large corpus left no time to fuzz; here the script stops the fuzzer
# FUZZ_SECONDS after that pass, as a Ctrl-C would).
# The corpora hold inputs of several megabytes, which the replay tests run
# whole; mutating them would slow fuzzing a hundredfold, so new inputs stay
# small (longer seeds are cut to this length). Memory must follow the input:
# one allocation over 64 MB, or a process over 1 GB, for an input of at most
# 4 KiB is a finding.
fuzz_max_len=4096
fuzz_targets=()
for src in fuzz/*_fuzz.cpp; do fuzz_targets+=("$(basename "$src" .cpp)"); done

# The fuzz targets whose every corpus input fits the length fuzzing uses:
# fuzzing runs each of them whole under the same sanitizers, so the
# sanitizer tests leave their replay tests to it.
fuzz_replayed() {
  local name
  for name in "${fuzz_targets[@]}"; do
    [ -z "$(find "fuzz/corpus/$name" -type f -size +"$fuzz_max_len"c -print -quit)" ] && echo "$name"
  done
}

# Fuzzes one target; writes its exit status, the seconds of the corpus pass
# and in all, and the runs to build/test-logs/fuzz-NAME.result.
fuzz_one() {
  local name=$1 log=$logs/fuzz-$1.log scratch s0=$SECONDS inited= pid status runs
  scratch=$(mktemp -d)
  # -max_total_time only bounds a run that the script fails to stop.
  "build/sanitize/fuzz/$name" -max_len="$fuzz_max_len" -max_total_time=$((fuzz_seconds + 1800)) \
    -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=64 -artifact_prefix=build/fuzz-findings/ \
    -print_final_stats=1 "$scratch" "fuzz/corpus/$name" >"$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ -z "$inited" ] && grep -q 'INITED' "$log" 2>/dev/null; then inited=$SECONDS; fi
    if [ -n "$inited" ] && [ $((SECONDS - inited)) -ge "$fuzz_seconds" ]; then
      kill -INT "$pid" 2>/dev/null
      break
    fi
    sleep 0.5
  done
  wait "$pid"
  status=$?
  rm -rf "$scratch"
  # Stopped as planned: libFuzzer's exit status for an interrupted run.
  [ "$status" -eq 72 ] && [ -n "$inited" ] && status=0
  [ -z "$inited" ] && [ "$status" -eq 0 ] && status=1
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "$status $((${inited:-$SECONDS} - s0)) $((SECONDS - s0)) ${runs:-0}" >"$logs/fuzz-$name.result"
}

# The targets run side by side, as many as there are jobs (each uses one
# core), and are reported in order when all have ended.
fuzz_stage() {
  local t0=$SECONDS c0 cpu name
  cpu_now
  c0=$cpu
  mkdir -p build/fuzz-findings
  for name in "${fuzz_targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n; done
    fuzz_one "$name" &
  done
  wait
  local any=0 status pass all runs seeds
  for name in "${fuzz_targets[@]}"; do
    read -r status pass all runs <"$logs/fuzz-$name.result" || status=1
    seeds=$(find "fuzz/corpus/$name" -type f | wc -l)
    printf '    %-14s ' "$name"
    if [ "$status" -eq 0 ]; then
      printf '%-6s %6s  %s inputs in %s s, then %s runs in %s s\n' ok "$(clock "$all")" \
        "$seeds" "$pass" $((runs - seeds)) $((all - pass))
      passed=$((passed + 1))
    else
      printf '%-6s %6s  %s runs (status %s); the finding:\n' FAILED "$(clock "${all:-0}")" "${runs:-?}" "$status"
      grep -vE '^(#[0-9]+|INFO:|stat::)' "$logs/fuzz-$name.log" | tail -n 80
      failed=$((failed + 1))
      any=1
    fi
  done
  stage_status=$any
  stage_wall=$((SECONDS - t0))
  cpu_now
  stage_cpu=$((cpu - c0))
  printf '  %-16s ' fuzzing
  report fuzzing "${#fuzz_targets[@]} targets, each its corpus then $fuzz_seconds s of fuzzing, $JOBS at a time"
}

# The browser tests print "N passed, M failed" per program, then their total.
web_stage() {
  run "browser tests" scripts/test-web.sh
  local line p=0 f=1
  line=$(grep -E '^tests: [0-9]+ passed, [0-9]+ failed$' "$stage_log" | tail -1)
  if [ -n "$line" ]; then
    p=${line#tests: }
    p=${p%% *}
    f=${line##*, }
    f=${f%% *}
  fi
  passed=$((passed + p))
  failed=$((failed + f))
  [ -z "$line" ] && stage_status=1
  report "browser tests" "$p passed, $f failed"
  if [ "$stage_status" -ne 0 ]; then
    # Each failure is a FAIL line and its indented details.
    awk '/^FAIL /{show = 1; print; next} show && /^  /{print; next} {show = 0}' "$stage_log" | head -n 300
    grep -q '^FAIL ' "$stage_log" || tail -n 60 "$stage_log"
  fi
}

start=$SECONDS
cpu_now
cpu_start=$cpu
echo "make test: each stage's output is in $logs/"

build_stage setup bash -c 'scripts/setup.sh && scripts/setup-web.sh' || true
if build_stage "release build" scripts/build.sh release; then
  ctest_stage "release tests" build/release
fi
if build_stage "sanitizer build" scripts/build.sh sanitize; then
  replayed=$(fuzz_replayed | sed 's/$/_corpus/' | paste -sd'|')
  leave=()
  [ -n "$replayed" ] && leave=(-E "^($replayed)\$")
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest_stage "sanitizer tests" build/sanitize -LE '^(install|docs)$' "${leave[@]}"
  fuzz_stage
fi
if build_stage "web build" scripts/build-web.sh; then
  web_stage
fi

cpu_now
echo "all stages took $(clock $((SECONDS - start))) (CPU $(clock $((cpu - cpu_start))))"
if [ ${#broken[@]} -eq 0 ]; then
  echo "all test stages passed"
else
  echo "failed: ${broken[*]}"
fi
echo "tests: $passed passed, $failed failed"
[ ${#broken[@]} -eq 0 ] && [ "$failed" -eq 0 ]
