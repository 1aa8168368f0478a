#!/usr/bin/env bash
# list -n K on languages far too large to list whole, time and peak memory:
#   bash bench/list_first_process.sh path/to/lexmill [runs]
# Each line: the run, its wall time, CPU time and peak resident memory
# (best of `runs` by wall time, 3 by default), and the note list wrote (or
# the error it stopped with). K is 1, 10, 100 and 1000 on
#   - big words: examples/words.yml with words of one to twelve syllables
#     (about 10^29 words), the weights falling with the length;
#   - flat words: the same syllables, but every length from one to twelve
#     equally likely, so the most probable words hold less of the whole;
#   - sentences: a grammar of sentences in the way of Polygen's corpus
#     (subjects, verbs, objects, adjectives, a relative clause that
#     recurses), more than 10^20 sentences within the default limits;
#   - the same sentences with rules that reject some of them and rewrite
#     the first letter as a capital (rules that merge rows).
set -euo pipefail

bin=${1:?usage: bash bench/list_first_process.sh path/to/lexmill [runs]}
runs=${2:-3}
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LEXMILL_SELFTEST=quiet

# words.yml's syllables under a Word of up to twelve of them.
words_with() {
  local weights=$1 n syl
  echo "Word:"
  syl=""
  n=0
  for w in $weights; do
    n=$((n + 1))
    syl="$syl{Syllable}"
    printf '  - val: "%s"\n    freq: %s\n' "$syl" "$w"
  done
  sed -n '/^Syllable:/,$p' "$src/examples/words.yml"
}
words_with "2 3 2 1.5 1 0.8 0.6 0.4 0.3 0.2 0.1 0.05" >"$tmp/big_words.yml"
words_with "1 1 1 1 1 1 1 1 1 1 1 1" >"$tmp/flat_words.yml"

cat >"$tmp/sentences.yml" <<'YAML'
S: ["{NP} {VP}.", "{NP} {VP}, and {NP} {VP}.", "{NP} {VP} {PP}.", "when {NP} {VP}, {NP} {VP}."]
NP: [{val: "the {N}", freq: 4}, {val: "the {Adj} {N}", freq: 2}, "the {N} that {VP}", "{Name}", {val: "a {Adj} {Adj} {N}", freq: 0.5}]
VP: [{val: "{V} {NP}", freq: 3}, "{Vi}", "{V} {NP} {PP}", "{Adv} {Vi}"]
PP: ["in {NP}", "with {NP}", "under {NP}", "near {NP}"]
N: [dog, cat, king, river, stone, child, bird, tree, house, road, star, horse]
Adj: [old, small, red, quiet, bright, cold, green, tall]
V: [sees, finds, follows, knows, loves, fears, takes, builds]
Vi: [sleeps, sings, waits, falls, runs, laughs]
Adv: [often, slowly, never, always]
Name: [Ada, Bo, Cyr, Dee]
YAML
{ cat "$tmp/sentences.yml"; printf 'transform:\n  val:\n    - {reject: "the (\\\\w+) that .* the \\\\1 "}\n    - ["^t", "T"]\n    - ["^w", "W"]\n    - ["^a ", "A "]\n'; } >"$tmp/sentences_rules.yml"

# shellcheck source=bench/lib/best.sh
source "$src/bench/lib/best.sh"

measure() {
  local name=$1 what
  shift
  best_of "$runs" /dev/null "$bin" "$@" -q
  if [ "$status" -eq 0 ]; then
    what=$(grep -o 'note: .*' "$tmp/err" | cut -c7-130)
  else
    what="status $status: $(grep -o 'error: .*' "$tmp/err" | cut -c1-90)..."
  fi
  awk -v n="$name" -v ns="$best_ns" -v c="$cpu" -v r="$rss" -v w="$what" \
    'BEGIN { printf "%s: %.2f s wall, %s s CPU, %d MiB peak; %s\n", n, ns / 1e9, c, r / 1024, w }'
}

for k in 1 10 100 1000; do measure "big words, -n $k" "$tmp/big_words.yml" Word list -n "$k"; done
for k in 1 10 100 1000; do measure "flat words, -n $k" "$tmp/flat_words.yml" Word list -n "$k"; done
for k in 1 10 100 1000; do measure "sentences, -n $k" "$tmp/sentences.yml" S list -n "$k"; done
for k in 1 10 100; do measure "sentences with rules, -n $k" "$tmp/sentences_rules.yml" S list -n "$k"; done
