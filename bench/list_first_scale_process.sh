#!/usr/bin/env bash
# list -n K on languages of more than 10^20 words, whole process, time and
# peak memory (best of three wall times):
#   bash bench/list_first_scale_process.sh path/to/lexmill [K...]
# The cost of the first rows should follow K and how flat the distribution
# is, not the size of the language:
#   words-S    examples/words.yml with words of 1 to S syllables (S = 3 is
#              the example itself, 8.3 million words; S = 12 about 10^27,
#              S = 24 about 10^55), its weights (skewed) or every weight 1
#              (flat);
#   sentences  a sentence grammar in the manner of Polygen's corpus: noun
#              phrases with adjectives and prepositional phrases, verb
#              phrases, relative clauses and coordination that recurse,
#              forty words of each kind (more than 10^30 sentences within
#              the default limits), Zipf-like weights on the words
#              (skewed) or every weight 1 (flat).
# Each line: the grammar, K, the wall and CPU seconds, the peak resident
# memory, and the rows printed (or the error it stopped with). GRAMMARS
# (default "words-12 sentences") names the grammars of the table of K.
set -euo pipefail

bin=${1:?usage: bash bench/list_first_scale_process.sh path/to/lexmill [K...]}
shift
ks=("$@")
[ ${#ks[@]} -gt 0 ] || ks=(1 10 100 1000)
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Writes grammar $1 (words-S or sentences), skewed or flat ($2), to $3.
make_grammar() {
  python3 - "$1" "$2" "$3" "$src/examples/words.yml" <<'PY'
import re, sys
name, shape, path, words = sys.argv[1:5]
flat = shape == "flat"
out = []
if name.startswith("words-"):
    s = int(name.split("-")[1])
    text = open(words).read()
    # The Word node: 1 to S syllables, the shorter the likelier.
    body = text[text.index("Syllable:"):]
    out.append("Word:\n")
    for n in range(1, s + 1):
        out.append('  - val: "%s"\n' % ("{Syllable}" * n))
        if not flat:
            out.append("    freq: %g\n" % (1.0 / n))
    if flat:
        body = re.sub(r"\n *freq: [^\n]*", "", body)
        body = body.replace("{Onset!3 4 5:.5}", "{Onset!3 4 5}")
    out.append(body)
else:
    def words_of(kind, n):
        return ["%s%d" % (kind, i) for i in range(n)]
    def node(name, alts):
        out.append(name + ":\n")
        for i, a in enumerate(alts):
            if isinstance(a, tuple):
                val, w = a
            else:
                val, w = a, 1
            out.append('  - {val: "%s"%s}\n' % (val, "" if flat or w == 1 else ", freq: %g" % w))
    zipf = lambda ws: [(w, 1.0 / (i + 1)) for i, w in enumerate(ws)]
    node("S", [("{NP} {VP}.", 6), ("{NP} {VP}, and {Clause}.", 1), ("{Adv}, {NP} {VP}.", 1)])
    node("Clause", [("{NP} {VP}", 4), ("{NP} {VP}, and {Clause}", 1)])
    node("NP", [("{Det} {N}", 6), ("{Det} {Adj} {N}", 3), ("{Det} {N} {PP}", 1), ("{Det} {N} that {VP}", 1),
                ("{Name}", 2)])
    node("PP", [("{P} {NP}", 1)])
    node("VP", [("{Vi}", 4), ("{Vt} {NP}", 4), ("{Vt} {NP} {Adv}", 1), ("{Vs} that {Clause}", 1)])
    for kind in ["N", "Adj", "Vi", "Vt", "Vs", "Adv", "Name", "P", "Det"]:
        n = {"Det": 6, "P": 10}.get(kind, 40)
        node(kind, zipf(words_of(kind.lower(), n)))
open(path, "w").write("".join(out))
PY
}

# shellcheck source=bench/lib/best.sh
source "$src/bench/lib/best.sh"

printf '%-12s %-7s %6s %9s %9s %10s  %s\n' grammar shape K 'wall s' 'CPU s' 'peak MiB' result
run() {
  local grammar=$1 shape=$2 k=$3 f="$tmp/$1-$2.yml" root what
  [ -f "$f" ] || make_grammar "$grammar" "$shape" "$f"
  root=Word
  [ "$grammar" = sentences ] && root=S
  best_of 3 /dev/null "$bin" "$f" "$root" list -n "$k" -q
  if [ "$status" -eq 0 ]; then
    what="$(grep -c $'^[0-9.e+-]*\t' "$tmp/out") rows"
  else
    what="status $status: $(grep -o 'error: .*' "$tmp/err" | cut -c1-60)..."
  fi
  awk -v g="$grammar" -v s="$shape" -v k="$k" -v ns="$best_ns" -v c="$cpu" -v r="$rss" -v w="$what" \
    'BEGIN { printf "%-12s %-7s %6s %9.3f %9.2f %10.1f  %s\n", g, s, k, ns / 1e9, c, r / 1024, w }'
}

for grammar in ${GRAMMARS:-words-12 sentences}; do
  for shape in skewed flat; do
    for k in "${ks[@]}"; do run "$grammar" "$shape" "$k"; done
  done
done
# The size of the language, at K = 10.
for s in 3 6 12 24; do run "words-$s" skewed 10; done
