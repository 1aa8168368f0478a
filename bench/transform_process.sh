#!/usr/bin/env bash
# Whole-process cost of the transformation step:
#   bash bench/transform_process.sh path/to/lexmill [words]
# Times `gen -n WORDS` (default 1000000) on examples/words.yml with a
# 20-rule transform beside the same run without it, then `--retest` on a
# file of as many generated words, with the rules and without (a run that
# only reads and writes the lines). Best of three runs each; prints words
# and lines per second and the ratios.
set -euo pipefail

bin=${1:?usage: bash bench/transform_process.sh path/to/lexmill [words]}
words=${2:-1000000}
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cp "$src/examples/words.yml" "$tmp/plain.yml"
{
  cat "$src/examples/words.yml"
  cat <<'RULES'
transform:
  val:
    - {match: "k(?=[ei])", replace: "ch", name: palatalisation}
    - {match: "(?<=[aeiou])p(?=[aeiou])", replace: b, name: voicing p}
    - {match: "(?<=[aeiou])t(?=[aeiou])", replace: d, name: voicing t}
    - {match: "(?<=[aeiou])k(?=[aeiou])", replace: g, name: voicing k}
    - {match: "(?<=[aeiou])s(?=[aeiou])", replace: z, name: voicing s}
    - {match: "([aeiou])\\1", replace: "$1:", name: vowel merger}
    - {match: "sh(?=i)", replace: s, name: depalatalisation}
    - {match: "^y", replace: "j", name: initial glide}
    - {match: "n(?=[pb])", replace: m, name: nasal assimilation p}
    - {match: "n(?=k)", replace: "ng", name: nasal assimilation k}
    - {match: "m$", replace: n, name: final m}
    - {match: "(?<=[aeiou])r(?=[aeiou])", replace: l, name: lateralisation}
    - {match: "ti", replace: "chi", name: assibilation}
    - {match: "u(?=[aeiou])", replace: w, name: gliding u}
    - {match: "i(?=[aeiou])", replace: y, name: gliding i}
    - {match: "e$", replace: "", name: apocope}
    - ["^([ptk])([ptk])", "$1$2"]
    - {match: "(?<c>[ptk])h", replace: "${c}", name: deaspiration}
    - {match: "aw", replace: o, name: monophthongisation}
    - {match: "ll", replace: l, name: degemination}
RULES
} > "$tmp/rules.yml"
"$bin" "$tmp/plain.yml" Word gen -n "$words" -r 2 -q 2>/dev/null | tail -n +20 > "$tmp/input"

now_ns() { date +%s%N; }

# Best wall time of three runs, in nanoseconds; fails if a run fails.
best_of_three() {
  local best=0 t0 t1 in=$1
  shift
  for _ in 1 2 3; do
    t0=$(now_ns)
    if ! "$bin" "$@" <"$in" >"$tmp/out" 2>"$tmp/err"; then
      echo "transform_process: lexmill $* failed:" >&2
      tail -n 3 "$tmp/err" >&2
      exit 1
    fi
    t1=$(now_ns)
    if ((best == 0 || t1 - t0 < best)); then best=$((t1 - t0)); fi
  done
  echo "$best"
}

plain=$(best_of_three /dev/null "$tmp/plain.yml" Word gen -n "$words" -r 1 -q)
ruled=$(best_of_three /dev/null "$tmp/rules.yml" Word gen -n "$words" -r 1 -q)
retest_plain=$(best_of_three "$tmp/input" "$tmp/plain.yml" Word gen --retest -q)
retest_rules=$(best_of_three "$tmp/input" "$tmp/rules.yml" Word gen --retest -q)
lines=$(wc -l <"$tmp/input")
bytes=$(stat -c %s "$tmp/input")

awk -v n="$words" -v a="$plain" -v b="$ruled" -v l="$lines" -v by="$bytes" -v c="$retest_plain" \
    -v d="$retest_rules" 'BEGIN {
  printf "gen -n %d, examples/words.yml, whole process:\n", n
  printf "  without transform:   %7.1f ms  %6.2f M words/s\n", a / 1e6, n / (a / 1e9) / 1e6
  printf "  with 20 rules:       %7.1f ms  %6.2f M words/s  (%.2fx the time)\n", b / 1e6, n / (b / 1e9) / 1e6, b / a
  printf "--retest on %d lines (%.1f MB), whole process:\n", l, by / 1e6
  printf "  no rules (read/write): %7.1f ms  %6.2f M lines/s\n", c / 1e6, l / (c / 1e9) / 1e6
  printf "  20 rules:              %7.1f ms  %6.2f M lines/s  (%.2fx the time)\n", d / 1e6, l / (d / 1e9) / 1e6, d / c
}'
