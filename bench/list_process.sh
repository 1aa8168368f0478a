#!/usr/bin/env bash
# Whole-process list, time and peak memory:
#   bash bench/list_process.sh path/to/lexmill [runs]
# Each line: the run, its wall time, CPU time and peak resident memory
# (best of `runs` by wall time, 3 by default), and what it printed: the
# number of rows, or the error it stopped with.
#   - the whole list of examples/words.yml, and its first 12 rows (-n 12);
#   - languages far over the word limit: S: ["{S}{S}", a, b] with -d 12,
#     examples/palindrome.yml with the default limits, and
#     examples/dyck.yml with -d 7 (cut by the expansion limit);
#   - a chain whose words grow by two bytes a level: E: ["{E}+a", a] with
#     -d 2000 (2,000 words, 4 MB).
set -euo pipefail

bin=${1:?usage: bash bench/list_process.sh path/to/lexmill [runs]}
runs=${2:-3}
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'S: ["{S}{S}", a, b]\n' >"$tmp/pairs.yml"
printf 'E: ["{E}+a", a]\n' >"$tmp/chain.yml"

measure() {
  local name=$1
  shift
  local best= line= status
  for ((i = 0; i < runs; i++)); do
    status=0
    /usr/bin/time -f '%e %U %S %M' -o "$tmp/t" "$bin" "$@" -q >"$tmp/out" 2>"$tmp/err" || status=$?
    # (A failing command adds a line before the figures.)
    read -r wall user sys rss < <(tail -n 1 "$tmp/t")
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$wall
      line="$wall s wall, $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') s CPU, $((rss / 1024)) MiB peak"
    fi
  done
  local what
  if [ "$status" -eq 0 ]; then
    # Rows follow the start-up self-test's lines on standard output.
    what="$(grep -c $'^[0-9.e+-]*\t' "$tmp/out") rows"
  else
    what="status $status: $(grep -o 'error: .*' "$tmp/err" | cut -c1-60)..."
  fi
  echo "$name: $line; $what"
}

measure "words.yml, whole list" "$src/examples/words.yml" Word list
measure "words.yml, -n 12" "$src/examples/words.yml" Word list -n 12
measure "pairs, -d 12" "$tmp/pairs.yml" S list -d 12
measure "palindrome.yml, default limits" "$src/examples/palindrome.yml" Pal list
measure "dyck.yml, -d 7" "$src/examples/dyck.yml" Dyck list -d 7
measure "chain, -d 2000" "$tmp/chain.yml" E list -d 2000
