#!/usr/bin/env bash
# Sets up, builds the program (showing the build's progress) and takes a
# short tour of lexmill on the bundled examples.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "Checking the Debian packages lexmill needs (scripts/setup.sh)..."
scripts/setup.sh

# The build's steps as a count: on a terminal one line that counts up, in a
# log a line at every tenth of the way. The whole output is kept in
# build/demo-build.log and shown when the build fails.
echo "Building lexmill (the first build takes a few minutes)..."
mkdir -p build
log=build/demo-build.log
t0=$SECONDS
set +e
scripts/build.sh release lexmill 2>&1 | tee "$log" | {
  shown=-1
  while IFS= read -r line; do
    [[ $line =~ ^\[([1-9][0-9]*)/([0-9]+)\] ]] || continue
    step=${BASH_REMATCH[1]} all=${BASH_REMATCH[2]}
    if [ -t 1 ]; then
      printf '\r  step %d of %d, %d s' "$step" "$all" $((SECONDS - t0))
    elif [ $((step * 10 / all)) -gt "$shown" ]; then
      shown=$((step * 10 / all))
      echo "  step $step of $all, $((SECONDS - t0)) s"
    fi
  done
  if [ -t 1 ]; then printf '\n'; fi
}
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  echo "The build failed; its output (also in $log):"
  cat "$log"
  exit "$status"
fi
echo "Built build/release/lexmill in $((SECONDS - t0)) s."

bin=$PWD/build/release/lexmill
# The start-up self-test runs and checks itself as always, printing nothing
# while its checks hold.
export LEXMILL_SELFTEST=quiet

# Shows a command as it would be typed, then what it prints: standard output,
# then standard error, less the banner line every run writes there first.
# With INPUT set, the command reads it on standard input.
run() {
  local note=$1
  shift
  echo
  echo "# $note"
  local err status=0
  err=$(mktemp)
  if [ -n "${INPUT:-}" ]; then
    echo "\$ printf '${INPUT//$'\n'/\\n}' | lexmill $*"
    printf '%s' "$INPUT" | "$bin" "$@" 2>"$err" || status=$?
  else
    echo "\$ lexmill $*"
    "$bin" "$@" 2>"$err" </dev/null || status=$?
  fi
  sed '1{/^lexmill v/d}' "$err" >&2
  rm -f "$err"
  [ "$status" -eq 0 ] || echo "(exit status $status)"
}

cat <<'EOF'

A tour of lexmill. The program is build/release/lexmill: run it from this
folder as build/release/lexmill, or put it on your PATH with
  make install PREFIX="$HOME/.local"     (then ~/.local/bin/lexmill)
Every run starts with a self-test of the program's container; with
LEXMILL_SELFTEST=quiet in the environment, as here, it prints nothing while
its checks hold.
EOF

run "Words from syllables, with their pronunciation (-p), reproducible with a seed (-r)." \
  examples/words.yml Word gen -n 6 -r 1 -p
run "Sentences that agree in number, with a gloss that reorders its words (-c gloss)." \
  examples/sentences.yml Sentence gen -n 3 -r 4 -c gloss
run "Sound changes make a daughter language (-c desc); -K shows each stage and the rule that made it." \
  examples/soundchange.yml Word gen -n 6 -r 42 -c desc -K
INPUT=$'kita\nakeb\n' run "The same rules on words of your own (--retest), here without the old form (-V)." \
  examples/soundchange.yml Word --retest -V -c desc -K
run "Every word a grammar can make, with its exact probability (list)." \
  examples/ilist.yml Labial list
run "Constraints written as rejections; the note on standard error says how much each rule rejected." \
  examples/phonotactics.yml Word list -n 5

cat <<'EOF'

More: build/release/lexmill help x (the datafile and template syntax),
man -l man/lexmill.1, docs/templates.md, the examples/ folder, and the page
in the browser: make web-serve.
EOF
