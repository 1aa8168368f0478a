#!/usr/bin/env bash
# Whole-process list of examples/words.yml:
#   bash bench/list_process.sh path/to/lexmill
# Times `lexmill examples/words.yml Word list` with its output to /dev/null
# (best of three) and prints the wall time, the CPU time and the peak
# resident memory of the best run, with the number of words listed.
set -euo pipefail

bin=${1:?usage: bash bench/list_process.sh path/to/lexmill}
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

best=
for i in 1 2 3; do
  /usr/bin/time -f '%e %U %S %M' -o "$tmp/t" "$bin" "$src/examples/words.yml" Word list >"$tmp/out" 2>/dev/null
  read -r wall user sys rss <"$tmp/t"
  if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
    best=$wall; line="$wall s wall, $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') s CPU, $((rss / 1024)) MiB peak"
  fi
done
words=$(($(wc -l <"$tmp/out") - 19))
echo "list examples/words.yml: $words words; best of 3: $line"
