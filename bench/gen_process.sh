#!/usr/bin/env bash
# Whole-process generation speed, side by side with Polygen on the same
# grammars and weights, and the fixed cost of one run:
#   bash bench/gen_process.sh path/to/lexmill [words]
# - lexmill gen -n WORDS (default 1000000) to /dev/null on examples/palindrome.yml
#   and examples/words.yml, best of three, and its peak memory at 10^4 and 10^6 words;
# - Polygen (/usr/games/polygen, Debian package polygen) with -seed on the
#   grammars in ../shared/peers (or $PEERS), 100000 outputs, best of three;
# - lexmill gen -n 1 on words.yml against a bare C++ program that writes one
#   line, each run 200 times, in the same run.
set -euo pipefail

bin=${1:?usage: bash bench/gen_process.sh path/to/lexmill [words]}
words=${2:-1000000}
here=$(cd "$(dirname "$0")/.." && pwd)
peers=${PEERS:-$here/../shared/peers}
polygen=${POLYGEN:-/usr/games/polygen}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

now_ns() { date +%s%N; }

# Best wall time of three runs of the command, in nanoseconds.
best_of_three() {
  local best=0 t0 t1
  for _ in 1 2 3; do
    t0=$(now_ns)
    "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
    t1=$(now_ns)
    if [ "$best" -eq 0 ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
  done
  echo "$best"
}

rate() { awk -v n="$1" -v ns="$2" 'BEGIN { printf "%.0f", n / (ns / 1e9) }'; }

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

printf '%-12s %14s %14s %10s\n' grammar lexmill/s polygen/s ratio
for g in palindrome:Pal:pal.grm words:Word:words.grm; do
  IFS=: read -r name root peer <<<"$g"
  ns=$(best_of_three "$bin" "$here/examples/$name.yml" "$root" gen -n "$words" -r 1)
  ours=$(rate "$words" "$ns")
  theirs=-
  ratio=-
  if [ -x "$polygen" ] && [ -f "$peers/$peer" ]; then
    pns=$(best_of_three "$polygen" -S "$root" -X 100000 -seed 1 "$peers/$peer")
    theirs=$(rate 100000 "$pns")
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.1fx", a / b }')
  fi
  printf '%-12s %14s %14s %10s\n' "$name" "$ours" "$theirs" "$ratio"
done

if [ -x /usr/bin/time ]; then
  small=$(peak_kb "$bin" "$here/examples/words.yml" Word gen -n 10000 -r 1)
  large=$(peak_kb "$bin" "$here/examples/words.yml" Word gen -n "$words" -r 1)
  echo "peak memory, words.yml: $small KB at 10^4 words, $large KB at $words words"
fi

# Fixed cost: one word against a bare program that writes one line.
cat >"$tmp/bare.cpp" <<'CPP'
#include <iostream>
int main() { std::cout << "word\n"; }
CPP
if command -v g++ >/dev/null; then
  g++ -O2 -o "$tmp/bare" "$tmp/bare.cpp"
  runs=200
  t0=$(now_ns); for _ in $(seq $runs); do "$tmp/bare" >/dev/null; done; t1=$(now_ns)
  bare=$(( (t1 - t0) / runs ))
  t0=$(now_ns)
  for _ in $(seq $runs); do "$bin" "$here/examples/words.yml" Word gen -n 1 >/dev/null 2>&1; done
  t1=$(now_ns)
  one=$(( (t1 - t0) / runs ))
  awk -v a="$one" -v b="$bare" 'BEGIN { printf "gen -n 1: %.2f ms, bare program: %.2f ms, ratio %.2fx\n", a / 1e6, b / 1e6, a / b }'
fi
