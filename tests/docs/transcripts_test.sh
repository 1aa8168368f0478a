#!/usr/bin/env bash
# Runs every transcript of the README and of docs/*.md and compares what each
# command prints with what the page shows under it, byte for byte. A
# transcript is a ```console block: lines starting "$ " are commands (a line
# ending in a backslash goes on in the next), the lines up to the next
# command or the end of the block are their output. docs/transcripts.md
# tells writers how these blocks are run.
#   transcripts_test.sh SOURCE_DIR LEXMILL_BINARY
source "$(dirname "$0")/../install/common.sh"
src=$1 bin=$2

# Commands run in a folder of their own that shows the source tree's files
# (files they write stay there), with this build's program on the PATH as
# lexmill, the quiet start, a fixed locale and standard input empty.
work=$scratch/work
tools=$scratch/tools
mkdir -p "$work" "$tools"
ln -s "$bin" "$tools/lexmill"
for entry in "$src"/* "$src"/.[!.]*; do
    [ -e "$entry" ] || continue
    case $(basename "$entry") in build | .git) continue ;; esac
    ln -s "$entry" "$work/$(basename "$entry")"
done
version=$(version_of "$bin")
[ -n "$version" ] || fail "no version from $bin --version"
banner="lexmill v$version"

# Splits PAGE into its commands: for command N, cmd.N (the command), line.N
# (its line in the page) and want.N (the output shown) in folder $2, and
# their number in count.
split_page() {
    local page=$1 dir=$2 n=0 lineno=0 inside=0 continued=0 line
    while IFS= read -r line || [ -n "$line" ]; do
        lineno=$((lineno + 1))
        if [ "$inside" -eq 0 ]; then
            [ "$line" = '```console' ] && inside=1
            continue
        fi
        if [ "$line" = '```' ]; then
            inside=0
            [ "$continued" -eq 1 ] && fail "$page:$lineno: the command before goes on past the block"
            continued=0
            continue
        fi
        if [ "$continued" -eq 1 ]; then
            printf '%s\n' "$line" >>"$dir/cmd.$n"
        elif [[ $line == '$ '* ]]; then
            n=$((n + 1))
            printf '%s\n' "${line#\$ }" >"$dir/cmd.$n"
            echo "$lineno" >"$dir/line.$n"
            : >"$dir/want.$n"
        elif [ "$n" -eq 0 ]; then
            fail "$page:$lineno: output before any command in a console block"
            continue
        else
            printf '%s\n' "$line" >>"$dir/want.$n"
            continue
        fi
        # A command line ending in a backslash goes on in the next line.
        continued=0
        [[ $line == *\\ ]] && continued=1
    done <"$page"
    [ "$inside" -eq 0 ] || fail "$page: a console block is not closed"
    echo "$n" >"$dir/count"
}

pages=("$src/README.md" "$src"/docs/*.md)
total=0
for page in "${pages[@]}"; do
    name=${page#"$src"/}
    dir=$scratch/pages/$name
    mkdir -p "$dir"
    split_page "$page" "$dir"
    count=$(<"$dir/count")
    [ "$count" -gt 0 ] || continue
    total=$((total + count))
    # One shell per page, so that what a command sets (a variable, an export,
    # a folder) holds for the commands after it, as for a reader following
    # the page.
    (
        # The options of an interactive shell, not this script's.
        set +euo pipefail
        cd "$work" || exit 1
        export PATH="$tools:$PATH" LEXMILL_SELFTEST=quiet LC_ALL=C.UTF-8 HOME="$scratch/home"
        exec </dev/null
        for ((i = 1; i <= count; i++)); do
            { eval "$(<"$dir/cmd.$i")"; } >"$dir/out.$i" 2>&1
        done
    ) || true
    for ((i = 1; i <= count; i++)); do
        if [ ! -f "$dir/out.$i" ]; then
            fail "$name:$(<"$dir/line.$i"): not run (a command before it ended the page's shell): $(<"$dir/cmd.$i")"
            continue
        fi
        # Every run writes the banner line first; pages leave it out.
        grep -vxF -- "$banner" "$dir/out.$i" >"$dir/got.$i" || true
        if ! cmp -s "$dir/want.$i" "$dir/got.$i"; then
            fail "$name:$(<"$dir/line.$i"): \$ $(<"$dir/cmd.$i")
$(diff -u --label "shown in $name" --label "printed" "$dir/want.$i" "$dir/got.$i")"
        fi
    done
done
[ "$total" -gt 0 ] || fail "no transcript found in README.md and docs/*.md"
echo "$total commands of the docs run"
finish
