#!/usr/bin/env bash
# Every file in examples/ has a row in the README's Examples table with a
# command that uses it, and that command runs cleanly.
#   examples_test.sh SOURCE_DIR LEXMILL_BINARY
source "$(dirname "$0")/common.sh"
src=$1 bin=$2

table=$(awk '/^## /{ins = ($0 == "## Examples")} ins && /^\| `/' "$src/README.md")
[ -n "$table" ] || fail "README.md has no Examples table"

count=0
for path in "$src"/examples/*; do
    name=$(basename "$path")
    count=$((count + 1))
    row=$(grep -F "| \`$name\` |" <<<"$table" || true)
    if [ -z "$row" ]; then
        fail "examples/$name has no row in the README's Examples table"
        continue
    fi
    # The command is the last cell, in backquotes.
    command=$(sed -n 's/.*| `\(lexmill [^`]*\)` |[[:blank:]]*$/\1/p' <<<"$row")
    if ! grep -qF "examples/$name" <<<"$command"; then
        fail "the README's command for $name does not use it: $row"
        continue
    fi
    read -r -a words <<<"${command#lexmill }"
    status=0
    (cd "$src" && "$bin" "${words[@]}") >"$scratch/out" 2>"$scratch/err" || status=$?
    [ "$status" -eq 0 ] || fail "'$command' ended with status $status"
    if grep -qE '^(lexmill: |Error: |Test case failed)' "$scratch/err"; then
        fail "'$command' reported: $(grep -E '^(lexmill: |Error: |Test case failed)' "$scratch/err")"
    fi
done
[ "$count" -ge 6 ] || fail "expected at least six example files, found $count"

finish
