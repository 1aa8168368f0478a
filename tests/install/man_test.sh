#!/usr/bin/env bash
# The manual page renders without warnings and documents every option the
# program accepts, its commands, its exit statuses and its version.
#   man_test.sh SOURCE_DIR LEXMILL_BINARY
source "$(dirname "$0")/common.sh"
src=$1 bin=$2
page=$src/man/lexmill.1

command -v groff >/dev/null || skip "groff is not installed"

warnings=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed"
[ -z "$warnings" ] || fail "groff warnings: $warnings"
if command -v man >/dev/null; then
    warnings=$(MANPAGER=cat PAGER=cat man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l failed"
    [ -z "$warnings" ] || fail "man -l warnings: $warnings"
fi
if command -v mandoc >/dev/null; then
    lint=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc lint: $lint"
fi

text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)

for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "no $section section"
done

# An option counts when it stands as a word of its own in the rendered page.
opts=$(options_of "$bin")
[ "$(wc -l <<<"$opts")" -ge 30 ] || fail "read too few options from --help: $opts"
while read -r opt; do
    grep -qE -- "(^|[][ ,(|])$opt(\$|[][ ,.;)|])" <<<"$text" || fail "option $opt is not in the manual page"
done <<<"$opts"

# Positional arguments, commands and the word help.
for word in datafile root command gen list diag "lexmill help x"; do
    grep -qF -- "$word" <<<"$text" || fail "'$word' is not in the manual page"
done
for status in 0 1; do
    sed -n '/^EXIT STATUS$/,/^FILES$/p' <<<"$text" | grep -qE "^ +$status +[A-Z]" ||
        fail "exit status $status is not listed"
done

version=$(version_of "$bin")
[ -n "$version" ] || fail "no version from --version"
head -1 "$page" | grep -qF "\"lexmill $version\"" || fail "the page header does not name version $version"
grep -qF "lexmill v$version" <<<"$text" || fail "the banner lexmill v$version is not shown"

finish
