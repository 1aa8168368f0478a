#!/usr/bin/env bash
# Builds the Debian package of this build, checks its dependencies and
# contents, unpacks it into a scratch root and runs the unpacked program.
#   deb_test.sh BUILD_DIR CPACK LEXMILL_BINARY
source "$(dirname "$0")/common.sh"
build=$1 cpack=$2 bin=$3

command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
command -v dpkg >/dev/null || skip "dpkg is not installed"

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; finish; }
debs=("$scratch/pkg"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "expected one .deb, found: ${debs[*]}"; finish; }
deb=${debs[0]}
version=$(version_of "$bin")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "lexmill_${version}_${arch}.deb" ] || fail "unexpected package name $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = lexmill ] || fail "package is not named lexmill"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
# The description says what the program does: its two commands, sound
# changes and templates.
description=$(dpkg-deb -f "$deb" Description)
for what in "gen draws" "list gives" "Sound changes" "templates"; do
    grep -qF "$what" <<<"$description" || fail "the package description does not mention '$what': $description"
done

# Every shared library the program needs must come from a package it depends on.
depends=$(dpkg-deb -f "$deb" Depends)
# The package names of Depends, one per line (versions and alternatives dropped).
depends_names=$(sed 's/([^)]*)//g; s/[,|]/\n/g' <<<"$depends" | tr -d ' ' | sed '/^$/d')
depends_on() { grep -qxF "$1" <<<"$depends_names"; }
owner() {  # the package that holds a library file, trying both sides of the /usr merge
    local f p
    for f in "$1" "$(readlink -f "$1")" "/usr$1" "${1#/usr}"; do
        p=$(dpkg -S "$f" 2>/dev/null | head -1 | cut -d: -f1) && [ -n "$p" ] && { echo "$p"; return 0; }
    done
    return 0
}
needed=0
while read -r lib path; do
    needed=$((needed + 1))
    pkg=$(owner "$path")
    if [ -z "$pkg" ]; then
        fail "no package owns $path ($lib)"
    elif ! depends_on "$pkg"; then
        fail "$lib comes from $pkg, which Depends does not name: $depends"
    fi
done < <(ldd "$bin" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}')
[ "$needed" -gt 0 ] || fail "ldd found no libraries"
grep -qxE 'libyaml-cpp[0-9.]+' <<<"$depends_names" || fail "no yaml-cpp runtime in Depends: $depends"
depends_on libpcre2-8-0 || fail "no PCRE2 runtime in Depends: $depends"

root=$scratch/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
for f in usr/bin/lexmill usr/share/man/man1/lexmill.1 usr/share/bash-completion/completions/lexmill \
    usr/share/doc/lexmill/examples/palindrome.yml usr/share/doc/lexmill/examples/words.yml \
    usr/share/doc/lexmill/usage.md usr/share/doc/lexmill/templates.md usr/share/doc/lexmill/soundchanges.md; do
    [ -f "$root/$f" ] || fail "the package holds no /$f"
done
[ "$(version_of "$root/usr/bin/lexmill")" = "$version" ] || fail "the unpacked lexmill --version does not show $version"
r=$("$root/usr/bin/lexmill" "$root/usr/share/doc/lexmill/examples/palindrome.yml" Pal diag 2>/dev/null) ||
    fail "the unpacked lexmill failed"
[ "$(tail -1 <<<"$r")" = "d: 24 e: 576 n: 1" ] || fail "the unpacked lexmill diag printed: $r"

finish
