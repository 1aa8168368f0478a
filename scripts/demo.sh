#!/usr/bin/env bash
# Sets up, builds, and runs lexmill on the bundled examples.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release >/dev/null
bin=build/release/lexmill

run() {
  echo
  echo "\$ lexmill $*"
  "$bin" "$@"
  echo "(exit status $?)"
}

# Every run starts with the container self-test: 19 lines on standard output
# and its consistency dumps on standard error. Show it once in full...
run examples/palindrome.yml Pal diag

# ...and leave it out of the runs after that: drop the first 19 lines of
# standard output and everything before the banner on standard error.
# Usage: quiet [-l LINES] ARGS...; -l shows only the first LINES of output.
quiet() {
  local lines=
  if [ "$1" = -l ]; then lines=$2; shift 2; fi
  echo
  echo "\$ lexmill $*    (self-test output left out${lines:+; first $lines lines})"
  local out err status=0
  out=$(mktemp) err=$(mktemp)
  "$bin" "$@" >"$out" 2>"$err" || status=$?
  if [ -n "$lines" ]; then tail -n +20 "$out" | head -n "$lines"; else tail -n +20 "$out"; fi
  sed -n '/^lexmill v/,$p' "$err" | sed 's/^/stderr: /'
  rm -f "$out" "$err"
  echo "(exit status $status)"
}

quiet examples/palindrome.yml Pal gen -n 5 -r 42
quiet examples/words.yml Word gen -n 8 -r 1 -p -P
quiet examples/sentences.yml Sentence gen -n 5 -r 4 -c gloss
quiet examples/soundchange.yml Word gen -n 6 -r 42 -K
quiet examples/palindrome.yml Pal diag --tstr examples/templates.tstr
quiet examples/ilist.yml Labial list
quiet examples/palindrome.yml Pal list -d 3
quiet examples/ilist.yml Labial --bnf
quiet -l 12 help x
