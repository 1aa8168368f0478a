#!/usr/bin/env bash
# Runs the commands of the README's Install section against this build (into
# a scratch home folder) and checks what they installed: the program, the
# manual page, the bash completion and the examples, and that the installed
# program runs. Then installs the same files the two other ways the README
# names: make install staged under DESTDIR, and cmake --install.
#   install_test.sh SOURCE_DIR BUILD_DIR LEXMILL_BINARY
source "$(dirname "$0")/common.sh"
src=$1 build=$2 bin=$3

# The first sh block after the "## Install" heading. Its make install runs
# against this test's build folder, which is built already.
block=$(awk '/^## /{ins = ($0 == "## Install")} ins && /^```sh$/ && !done {inb = 1; next}
             inb && /^```$/ {inb = 0; done = 1} inb' "$src/README.md")
[ -n "$block" ] || fail "README.md has no sh block in an Install section"
grep -qE '^make install PREFIX=' <<<"$block" || fail "the Install block does not run make install PREFIX=..."
block=$(sed "s|^make install |make -s -C '$src' BUILD='$build' install |" <<<"$block")

# Checks the files installed under the folder $1 and runs the installed program.
check_tree() {
    local prefix=$1 how=$2
    [ -x "$prefix/bin/lexmill" ] || { fail "$how: no executable $prefix/bin/lexmill"; return; }
    cmp -s "$src/man/lexmill.1" "$prefix/share/man/man1/lexmill.1" || fail "$how: manual page not installed"
    cmp -s "$src/completions/lexmill.bash" "$prefix/share/bash-completion/completions/lexmill" ||
        fail "$how: bash completion not installed under the command's name"
    diff -r "$src/examples" "$prefix/share/doc/lexmill/examples" >/dev/null || fail "$how: examples not installed"
    local doc
    for doc in usage templates soundchanges; do
        cmp -s "$src/docs/$doc.md" "$prefix/share/doc/lexmill/$doc.md" || fail "$how: docs/$doc.md is not installed"
    done
    # The installed program works on the installed examples.
    local r
    r=$("$prefix/bin/lexmill" -d 5 "$prefix/share/doc/lexmill/examples/palindrome.yml" Pal diag 2>/dev/null) ||
        fail "$how: installed lexmill diag failed"
    [ "$(tail -1 <<<"$r")" = "d: 5 e: 25 n: 1" ] || fail "$how: installed lexmill diag printed: $r"
    "$prefix/bin/lexmill" "$prefix/share/doc/lexmill/examples/words.yml" Word gen >/dev/null 2>&1 ||
        fail "$how: installed lexmill could not load the installed words.yml"
}

home=$scratch/home
mkdir -p "$home"
out=$(cd "$src" && HOME=$home MANPAGER=cat PAGER=cat MANWIDTH=80 \
    bash -euo pipefail -c "$block" 2>"$scratch/err") ||
    fail "the Install commands failed: $(cat "$scratch/err")"

prefix=$home/.local
check_tree "$prefix" "the README's commands"
version=$(version_of "$bin")
# What the README's commands showed: the version and the manual page.
grep -qF "version: $version" <<<"$out" || fail "the installed lexmill --version did not show $version"
grep -q '^LEXMILL(1)' <<<"$out" || fail "man -l did not show the installed page"
# The self-test lines before the help show pointer values, which differ per run.
help_of() { "$1" help x 2>/dev/null | sed -n '/^Extended help for lexmill v/,$p'; }
[ -n "$(help_of "$bin")" ] || fail "the built lexmill printed no extended help"
cmp -s <(help_of "$prefix/bin/lexmill") <(help_of "$bin") || fail "installed lexmill help x differs from the built one"

# Staged for a package: everything under DESTDIR, nothing under PREFIX itself.
make -s -C "$src" BUILD="$build" install DESTDIR="$scratch/stage" PREFIX=/opt/lexmill-test >"$scratch/make.log" 2>&1 ||
    fail "make install DESTDIR=... failed: $(cat "$scratch/make.log")"
check_tree "$scratch/stage/opt/lexmill-test" "make install DESTDIR"
[ ! -e /opt/lexmill-test ] || fail "make install with DESTDIR wrote to /opt/lexmill-test itself"

cmake --install "$build" --prefix "$scratch/cmake" >"$scratch/cmake.log" 2>&1 ||
    fail "cmake --install failed: $(cat "$scratch/cmake.log")"
check_tree "$scratch/cmake" "cmake --install"

finish
