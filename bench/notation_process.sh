#!/usr/bin/env bash
# Whole-process cost of rules in the notation, each beside a reference in
# the same run:
#   bash bench/notation_process.sh path/to/lexmill [words] [rounds]
# - --retest of a lexicon of WORDS (default 100000) proto-words of
#   examples/family.yml through 50 rules in the notation, beside the same 50
#   rules written by hand as regexes (both make the same lines), and beside
#   a run without rules that only reads and writes the lines;
# - list of examples/family.yml with every language of the family
#   (-V -c west -c east -c insular), beside the same grammar with every
#   rule list empty (the same columns, each the proto-word).
# The runs of a comparison take turns, ROUNDS times (default 5); each figure
# is the best CPU time (user + system) of its runs.
set -euo pipefail

bin=${1:?usage: bash bench/notation_process.sh path/to/lexmill [words] [rounds]}
words=${2:-100000}
rounds=${3:-5}
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

classes='classes:
  V: [a, e, i, o, u, ə]
  Front: [e, i]
  C: [p, t, k, b, d, g, s, z, m, n, l, r, h, č, ǰ, š, ž, ŋ, f, v, w, j]
  Nasal: [m, n]
  Voiceless: [p, t, k, s]
  Voiced: [b, d, g, z]
  Tenuis: [p, t, k]
  Media: [b, d, g]
  Double: [aa, ee, ii, oo, uu]
  Long: [aː, eː, iː, oː, uː]
'
# The 50 rules, each in the notation and as a regex ([match, replace], a
# rejection, or a rule that repeats), in the same order: "NOTATION|MATCH|REPLACE".
rules=(
  'k > č / _{Front}|k(?={Front})|č'
  'g > ǰ / _{Front}|g(?={Front})|ǰ'
  '{Voiceless} > {Voiced} / {V}_{V}|(?<={V}){Voiceless}(?={V})|{Voiced}'
  'a > e / _...{Front}|a(?=\S*{Front})|e'
  'u > o / _#|u$|o'
  '> ə / #_s{Voiceless}|^(?=s{Voiceless})|ə'
  'n > m / _[p b]|n(?=[pb])|m'
  'n > ŋ / _[k g]|n(?=[kg])|ŋ'
  's > h / #_{V}|^s(?={V})|h'
  'h > / #_|^h|'
  'i > j / _{V}|i(?={V})|j'
  'u > w / _{V}|u(?={V})|w'
  '[aa ee ii oo uu] > [aː eː iː oː uː]|{Double}|{Long}'
  'ə > / {V}{C}_{C}{V}|(?<={V}{C})ə(?={C}{V})|'
  'e > i / _{Nasal}|e(?={Nasal})|i'
  'o > u / _{Nasal}#|o(?={Nasal}$)|u'
  '{Voiced} > {Voiceless} / _#|{Voiced}$|{Voiceless}'
  't > s / _i|t(?=i)|s'
  'd > z / _i|d(?=i)|z'
  'l > r / {V}_{V}|(?<={V})l(?={V})|r'
  'r > / _#|r$|'
  'p > f / {V}_ // _#|(?<={V})p(?!$)|f'
  'b > v / {V}_{V}|(?<={V})b(?={V})|v'
  'z > r / {V}_{V}|(?<={V})z(?={V})|r'
  'ei > ē|ei|ē'
  'ai > e|ai|e'
  'au > o|au|o'
  '{V} > / {V}_#|(?<={V}){V}$|'
  'm > n / _#|m$|n'
  'ŋ > n / _#|ŋ$|n'
  'h > / _{C}|h(?={C})|'
  's > / _s|s(?=s)|'
  't > / _t|t(?=t)|'
  'k > / _k|k(?=k)|'
  'č > š / {V}_{V}|(?<={V})č(?={V})|š'
  'ǰ > ž / {V}_{V}|(?<={V})ǰ(?={V})|ž'
  'w > v / #_|^w|v'
  'j > / _i|j(?=i)|'
  'o > u / u_|(?<=u)o|u|repeat'
  'e > a / a{C}_|(?<=a{C})e|a'
  '{Tenuis} > {Media} / {Nasal}_|(?<={Nasal}){Tenuis}|{Media}'
  's > z / {Voiced}_|(?<={Voiced})s|z'
  'i > e / _{C}#|i(?={C}$)|e'
  'ə > a / #{C}_|(?<=^{C})ə|a'
  '! {C}{C}{C}|{C}{C}{C}||reject'
  'x > h|x|h'
  '{V}ː > {V} / _{C}{C}|{V}ː(?={C}{C})|{V}'
  'n > / _#|n$|'
  'e > ə / _#|e$|ə'
  '> e / #_{C}{C}|^(?={C}{C})|e'
)
[ "${#rules[@]}" -eq 50 ] || { echo "notation_process: ${#rules[@]} rules, not 50" >&2; exit 1; }
{
  printf 'W: [a]\n%stransform:\n  val:\n' "$classes"
  for r in "${rules[@]}"; do
    IFS='|' read -r note _ _ kind <<<"$r"
    if [ "${kind:-}" = repeat ]; then
      printf '    - {rule: "%s", repeat: true}\n' "${note//\\/\\\\}"
    else
      printf '    - "%s"\n' "${note//\\/\\\\}"
    fi
  done
} >"$tmp/notation.yml"
{
  printf 'W: [a]\n%stransform:\n  val:\n' "$classes"
  for r in "${rules[@]}"; do
    IFS='|' read -r _ match replace kind <<<"$r"
    match=${match//\\/\\\\}
    case "${kind:-}" in
      reject) printf '    - {reject: "%s"}\n' "$match" ;;
      repeat) printf '    - {match: "%s", replace: "%s", repeat: true}\n' "$match" "$replace" ;;
      *) printf '    - ["%s", "%s"]\n' "$match" "$replace" ;;
    esac
  done
} >"$tmp/regex.yml"
printf 'W: [a]\n' >"$tmp/none.yml"

# The lexicon: proto-words of the family.
"$bin" "$src/examples/family.yml" Word gen -n "$words" -r 7 -q 2>/dev/null | tail -n +20 >"$tmp/lexicon"
[ "$(wc -l <"$tmp/lexicon")" -eq "$words" ] || { echo "notation_process: the lexicon is short" >&2; exit 1; }

# The two forms of the rules make the same lines, and change many.
"$bin" "$tmp/notation.yml" W --retest -q <"$tmp/lexicon" 2>/dev/null | tail -n +20 >"$tmp/a"
"$bin" "$tmp/regex.yml" W --retest -q <"$tmp/lexicon" 2>/dev/null | tail -n +20 >"$tmp/b"
cmp -s "$tmp/a" "$tmp/b" || { echo "notation_process: the rules in the notation and as regexes differ" >&2; exit 1; }
changed=$(paste "$tmp/lexicon" "$tmp/a" | awk -F'\t' '$1 != $2' | wc -l)

# The family without its rules: every rule list empty.
sed -e '/^      - {rule:/d' -e '/^    - {rule:/d' -e 's/^    rules:$/    rules: []/' -e 's/^  val:$/  val: []/' \
  "$src/examples/family.yml" >"$tmp/family_plain.yml"
if grep -q '{rule:' "$tmp/family_plain.yml"; then
  echo "notation_process: rules left in the family without rules" >&2
  exit 1
fi

# shellcheck source=bench/lib/compare.sh
source "$src/bench/lib/compare.sh"

echo "best CPU time of $rounds runs each, taking turns with the reference"
echo "(the 50 rules change $changed of the $words lines)"
stdin=$tmp/lexicon compare "--retest, $words lines, 50 rules: notation vs regex" 4 \
  "$tmp/notation.yml W --retest -q" "$tmp/regex.yml W --retest -q"
stdin=$tmp/lexicon compare "--retest, $words lines, 50 rules vs no rules" 4 \
  "$tmp/notation.yml W --retest -q" "$tmp/none.yml W --retest -q"
compare "list family.yml, 4 languages, rules vs none" 5 \
  "$src/examples/family.yml Word list -V -c west -c east -c insular -q" \
  "$tmp/family_plain.yml Word list -V -c west -c east -c insular -q"
