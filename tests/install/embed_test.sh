#!/usr/bin/env bash
# The embedding example of docs/embedding.md is docs/embed_example.cpp word for word, it
# builds, and the five words it prints are those the command line gives for
# the same grammar and seed.
#   embed_test.sh SOURCE_DIR EMBED_BINARY LEXMILL_BINARY
source "$(dirname "$0")/common.sh"
src=$1 embed=$2 bin=$3

block=$(awk '/^```cpp$/{ins = 1; next} /^```$/{ins = 0} ins' "$src/docs/embedding.md")
[ "$block" = "$(cat "$src/docs/embed_example.cpp")" ] ||
    fail "the C++ example of docs/embedding.md differs from docs/embed_example.cpp"

status=0
"$embed" >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq 0 ] || fail "the example ended with status $status: $(cat "$scratch/err")"
[ "$(wc -l <"$scratch/out")" -eq 5 ] || fail "the example printed $(wc -l <"$scratch/out") lines, not 5"

# The same grammar through the command line.
printf 'Word: ["{Syllable}{Syllable}", "{Syllable}"]\nSyllable: [ka, ri, {val: mo, freq: 2}]\n' >"$scratch/inline.yml"
"$bin" "$scratch/inline.yml" Word gen -n 5 -r 42 2>/dev/null | tail -n +20 >"$scratch/cli"
cmp -s "$scratch/out" "$scratch/cli" || fail "the example's words differ from the command line's: $(paste -d' ' "$scratch/out" "$scratch/cli" | tr '\n' ';')"

finish
