#!/usr/bin/env bash
# Whole-process cost of rejections, of list with rules and of classes, each
# beside a reference in the same run:
#   bash bench/rules_process.sh path/to/lexmill [words] [rounds]
# - gen -n WORDS (default 1000000) on examples/words.yml with one rule that
#   rejects about half the words, beside the same grammar without it: once
#   with a rule that looks at the first sound (it rejects short and long
#   words alike), once with a rule that looks for an a anywhere (it rejects
#   long words more often, and long words cost more to draw);
# - list of examples/soundchange.yml with its rules (-V -c desc) beside the
#   same list of the old forms, which no rule touches (val);
# - gen -n WORDS -V -c desc and list -V -c desc on examples/soundchange.yml,
#   whose rules use classes, beside the same rules written out by hand
#   (final devoicing and voicing one rule per consonant, [aeiou] for the
#   vowels): both make the same words.
# The runs of a comparison take turns, ROUNDS times (default 5); each
# figure is the best CPU time (user + system) of its runs, each run timed
# as two (gen) or twenty (list) in a row, for the clock's 10 ms steps.
set -euo pipefail

bin=${1:?usage: bash bench/rules_process.sh path/to/lexmill [words] [rounds]}
words=${2:-1000000}
rounds=${3:-5}
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cp "$src/examples/words.yml" "$tmp/plain.yml"
{ cat "$src/examples/words.yml"; printf 'transform:\n  val:\n    - {reject: "^[ptkmn]", name: first sound}\n'; } \
  >"$tmp/first.yml"
{ cat "$src/examples/words.yml"; printf 'transform:\n  val:\n    - {reject: a, name: no a}\n'; } >"$tmp/no_a.yml"
cp "$src/examples/soundchange.yml" "$tmp/classes.yml"
{
  sed '/^classes:/,$d' "$src/examples/soundchange.yml"
  cat <<'RULES'
transform:
  desc:
    - {match: "k(?=[ei])", replace: "č", name: palatalisation}
    - {match: "(?<=[aeiou])p(?=[aeiou])", replace: b, name: voicing of p}
    - {match: "(?<=[aeiou])t(?=[aeiou])", replace: d, name: voicing of t}
    - {match: "(?<=[aeiou])k(?=[aeiou])", replace: g, name: voicing of k}
    - {match: "([aeiou])\\1", replace: "$1ː", name: vowel merger}
    - {match: "b$", replace: p, name: final devoicing of b}
    - {match: "d$", replace: t, name: final devoicing of d}
    - {match: "g$", replace: k, name: final devoicing of g}
RULES
} >"$tmp/by_hand.yml"

# The two forms of the sound changes must make the same words.
"$bin" "$tmp/classes.yml" Word gen -V -c desc -n 100000 -r 1 -q 2>/dev/null | tail -n +20 >"$tmp/a"
"$bin" "$tmp/by_hand.yml" Word gen -V -c desc -n 100000 -r 1 -q 2>/dev/null | tail -n +20 >"$tmp/b"
cmp -s "$tmp/a" "$tmp/b" || { echo "rules_process: the rules with classes and by hand differ" >&2; exit 1; }

# CPU seconds (user + system) of REPS runs of lexmill ARGS...
cpu() {
  local reps=$1
  shift
  if ! /usr/bin/time -f '%U %S' -o "$tmp/t" bash -c 'for _ in $(seq "$0"); do "$@" >/dev/null 2>/dev/null || exit 1; done' \
      "$reps" "$bin" "$@"; then
    echo "rules_process: lexmill $* failed" >&2
    exit 1
  fi
  awk '{ print $1 + $2 }' "$tmp/t"
}

# compare LABEL REPS "ARGS A" "ARGS B": the best CPU time of REPS runs of
# each (REPS > 1 for runs too short for the clock's 10 ms), taking turns.
compare() {
  local label=$1 reps=$2 a=$3 b=$4 best_a= best_b= t
  for _ in $(seq "$rounds"); do
    # shellcheck disable=SC2086
    t=$(cpu "$reps" $a)
    best_a=$(awk -v x="$t" -v y="${best_a:-$t}" 'BEGIN { print (x < y ? x : y) }')
    # shellcheck disable=SC2086
    t=$(cpu "$reps" $b)
    best_b=$(awk -v x="$t" -v y="${best_b:-$t}" 'BEGIN { print (x < y ? x : y) }')
  done
  awk -v l="$label" -v a="$best_a" -v b="$best_b" -v r="$reps" \
    'BEGIN { printf "%-52s %8.1f ms  reference %8.1f ms  %.2fx\n", l, a / r * 1000, b / r * 1000, a / b }'
}

echo "best CPU time of $rounds runs each, taking turns with the reference"
compare "gen -n $words, reject ^[ptkmn] (48% of words)" 2 \
  "$tmp/first.yml Word gen -n $words -r 1 -q" "$tmp/plain.yml Word gen -n $words -r 1 -q"
compare "gen -n $words, reject a (51% of words, longer ones)" 2 \
  "$tmp/no_a.yml Word gen -n $words -r 1 -q" "$tmp/plain.yml Word gen -n $words -r 1 -q"
compare "list soundchange.yml -V -c desc (rules) vs val" 20 \
  "$tmp/classes.yml Word list -V -c desc -q" "$tmp/classes.yml Word list -q"
compare "gen -n $words -V -c desc, classes vs by hand" 2 \
  "$tmp/classes.yml Word gen -V -c desc -n $words -r 1 -q" "$tmp/by_hand.yml Word gen -V -c desc -n $words -r 1 -q"
compare "list -V -c desc, classes vs by hand" 20 \
  "$tmp/classes.yml Word list -V -c desc -q" "$tmp/by_hand.yml Word list -V -c desc -q"
