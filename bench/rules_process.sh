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
#   whose rules are in the notation with classes, beside the same rules
#   written out by hand as regexes (final devoicing and voicing one rule per
#   consonant, [aeiou] for the vowels): both make the same words.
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
cmp -s "$tmp/a" "$tmp/b" || { echo "rules_process: the rules in the notation and by hand differ" >&2; exit 1; }

# shellcheck source=bench/lib/compare.sh
source "$src/bench/lib/compare.sh"

echo "best CPU time of $rounds runs each, taking turns with the reference"
compare "gen -n $words, reject ^[ptkmn] (48% of words)" 2 \
  "$tmp/first.yml Word gen -n $words -r 1 -q" "$tmp/plain.yml Word gen -n $words -r 1 -q"
compare "gen -n $words, reject a (51% of words, longer ones)" 2 \
  "$tmp/no_a.yml Word gen -n $words -r 1 -q" "$tmp/plain.yml Word gen -n $words -r 1 -q"
compare "list soundchange.yml -V -c desc (rules) vs val" 20 \
  "$tmp/classes.yml Word list -V -c desc -q" "$tmp/classes.yml Word list -q"
compare "gen -n $words -V -c desc, notation vs by hand" 2 \
  "$tmp/classes.yml Word gen -V -c desc -n $words -r 1 -q" "$tmp/by_hand.yml Word gen -V -c desc -n $words -r 1 -q"
compare "list -V -c desc, notation vs by hand" 20 \
  "$tmp/classes.yml Word list -V -c desc -q" "$tmp/by_hand.yml Word list -V -c desc -q"
