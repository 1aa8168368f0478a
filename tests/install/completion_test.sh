#!/usr/bin/env bash
# The bash completion file parses, registers itself for lexmill, and offers
# the commands, the word help, every option the program accepts, node names
# for the root, the datafile's own channels for -c (read by the program on
# the PATH, wherever the datafile stands on the line), and file names for the
# datafile and for --tstr.
#   completion_test.sh SOURCE_DIR LEXMILL_BINARY
source "$(dirname "$0")/common.sh"
src=$1 bin=$2
file=$src/completions/lexmill.bash

bash -n "$file" || fail "syntax errors in $file"

# The program under test is the lexmill on the PATH of the completing shell.
tools=$(mktemp -d "${TMPDIR:-/tmp}/lexmill-tools-XXXXXX")
trap 'rm -rf "$scratch" "$tools"' EXIT
ln -s "$bin" "$tools/lexmill"

# Runs the completion for the words given in a fresh shell inside the scratch
# folder, one candidate per line. The word being completed is the last one,
# or the one marked by a word ^ before it (which is not part of the line).
complete_words() {
    (cd "$scratch" && PATH="$tools:$PATH" bash --norc --noprofile -c '
        source "$1"; shift
        COMP_WORDS=() COMP_CWORD=
        for w in "$@"; do
            if [[ $w == "^" && -z $COMP_CWORD ]]; then COMP_CWORD=${#COMP_WORDS[@]}; else COMP_WORDS+=("$w"); fi
        done
        : "${COMP_CWORD:=$((${#COMP_WORDS[@]} - 1))}"
        COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
        _lexmill
        printf "%s\n" "${COMPREPLY[@]}"' _ "$file" "$@")
}
# Checks that completing the words offers exactly the lines of $expected.
expect() {
    local got
    got=$(complete_words "$@" | sort)
    [ "$got" = "$(sort <<<"$expected")" ] || fail "completing [$*] gave [${got//$'\n'/ }], expected [${expected//$'\n'/ }]"
}

registered=$(bash --norc --noprofile -c 'source "$1" && complete -p lexmill' _ "$file")
[ "$registered" = "complete -F _lexmill lexmill" ] || fail "not registered for lexmill: $registered"

mkdir "$scratch/sub"
printf 'Word:\n  - val: "{Syl}"\nSyl:\n  - val: ka\n' >"$scratch/grammar.yml"
printf 'x\n' >"$scratch/cases.tstr"
printf 'x\n' >"$scratch/my cases.tstr"

expected=$'help\ngrammar.yml\ncases.tstr\nmy cases.tstr\nsub'; expect lexmill ""
expected=$'help'; expect lexmill he
expected=$'grammar.yml'; expect lexmill -q -d 5 gr
expected=$'Word\nSyl'; expect lexmill grammar.yml ""
expected=$'Syl'; expect lexmill -n 3 grammar.yml S
expected=''; expect lexmill help ""
expected=$'gen\nlist\ndiag'; expect lexmill grammar.yml Word ""
expected=$'gen\nlist\ndiag'; expect lexmill -c ipa grammar.yml --tstr cases.tstr Word ""
expected=$'diag'; expect lexmill grammar.yml Word d
expected=''; expect lexmill grammar.yml Word diag ""
expected=$'cases.tstr'; expect lexmill grammar.yml Word diag --tstr c
expected=$'cases.tstr\ngrammar.yml\nmy cases.tstr\nsub'; expect lexmill --tstr ""
expected=$'--tstr'; expect lexmill grammar.yml Word diag --ts
expected=''; expect lexmill -d ""
# -c offers the channels the datafile has, read by the program itself:
# channels of alternatives in both YAML forms and one that only a sound
# change defines; the root may be missing or not a node.
cat >"$scratch/channels.yml" <<'EOF'
Word:
  - {val: "{Syl}", gloss: word}
Syl:
  - val: ka
    ipa: "k\u0251"
transform:
  daughter:
    - [k, g]
EOF
expected=$'val\npath\ngloss\nipa\ndaughter'; expect lexmill channels.yml Word -c ""
expected=$'val\npath\ngloss\nipa\ndaughter'; expect lexmill -c ^ "" channels.yml
expected=$'gloss'; expect lexmill -n 2 --channel ^ g channels.yml Nope gen
expected=$'daughter'; expect lexmill -c ^ d -- channels.yml Syl
expected=$'val\npath'; expect lexmill -c ^ "" grammar.yml Word list
# Without a datafile that loads, the usual channel names.
printf 'Word: [\n' >"$scratch/broken.yml"
expected=$'val\nipa\npath'; expect lexmill -c ^ "" broken.yml Word
expected=$'val\nipa\npath'; expect lexmill -c ""
expected=$'ipa'; expect lexmill --channel i
expected=$'ipa'; expect lexmill --channel ^ i missing.yml Word
# After -- every word is positional, also one that starts with a dash.
expected=$'gen\nlist\ndiag'; expect lexmill -- -odd Word ""

# Every option of the program, and nothing it does not accept.
offered=$(complete_words lexmill - | sort)
accepted=$(options_of "$bin")
[ "$(wc -l <<<"$accepted")" -ge 30 ] || fail "read too few options from --help: $accepted"
[ "$offered" = "$accepted" ] ||
    fail "options offered and accepted differ: $(diff <(echo "$offered") <(echo "$accepted") | grep '^[<>]' | tr '\n' ' ')"

finish
