#!/usr/bin/env bash
# Runs the commands of the README's Install section against this build (into
# a scratch home folder) and checks what they installed: the program, the
# manual page, the bash completion and the examples, and that the installed
# program runs.
#   install_test.sh SOURCE_DIR BUILD_DIR LEXMILL_BINARY
source "$(dirname "$0")/common.sh"
src=$1 build=$2 bin=$3

# The first sh block after the "## Install" heading; "make" lines build,
# which the test's own build has done already.
block=$(awk '/^## /{ins = ($0 == "## Install")} ins && /^```sh$/ && !done {inb = 1; next}
             inb && /^```$/ {inb = 0; done = 1} inb' "$src/README.md" | grep -v '^make ' || true)
[ -n "$block" ] || fail "README.md has no sh block in an Install section"
grep -q 'cmake --install build/release' <<<"$block" || fail "the Install block does not run cmake --install"

home=$scratch/home
mkdir -p "$home"
out=$(cd "$src" && HOME=$home MANPAGER=cat PAGER=cat MANWIDTH=80 \
    bash -euo pipefail -c "${block//build\/release/$build}" 2>"$scratch/err") ||
    fail "the Install commands failed: $(cat "$scratch/err")"

prefix=$home/.local
version=$(version_of "$bin")
[ -x "$prefix/bin/lexmill" ] || fail "no executable $prefix/bin/lexmill"
cmp -s "$src/man/lexmill.1" "$prefix/share/man/man1/lexmill.1" || fail "manual page not installed"
cmp -s "$src/completions/lexmill.bash" "$prefix/share/bash-completion/completions/lexmill" ||
    fail "bash completion not installed under the command's name"
diff -r "$src/examples" "$prefix/share/doc/lexmill/examples" >/dev/null || fail "examples not installed"
cmp -s "$src/docs/templates.md" "$prefix/share/doc/lexmill/templates.md" || fail "the template reference is not installed"
cmp -s "$src/docs/soundchanges.md" "$prefix/share/doc/lexmill/soundchanges.md" || fail "the page on sound changes is not installed"

# What the README's commands showed: the version and the manual page.
grep -qF "version: $version" <<<"$out" || fail "the installed lexmill --version did not show $version"
grep -q '^LEXMILL(1)' <<<"$out" || fail "man -l did not show the installed page"

# The installed program works on the installed examples.
r=$("$prefix/bin/lexmill" -d 5 "$prefix/share/doc/lexmill/examples/palindrome.yml" Pal diag 2>/dev/null) ||
    fail "installed lexmill diag failed"
[ "$(tail -1 <<<"$r")" = "d: 5 e: 25 n: 1" ] || fail "installed lexmill diag printed: $r"
"$prefix/bin/lexmill" "$prefix/share/doc/lexmill/examples/words.yml" Word gen >/dev/null 2>&1 ||
    fail "installed lexmill could not load the installed words.yml"
# The self-test lines before the help show pointer values, which differ per run.
help_of() { "$1" help x 2>/dev/null | sed -n '/^Extended help for lexmill v/,$p'; }
[ -n "$(help_of "$bin")" ] || fail "the built lexmill printed no extended help"
cmp -s <(help_of "$prefix/bin/lexmill") <(help_of "$bin") || fail "installed lexmill help x differs from the built one"

finish
