# bash completion for lexmill                              -*- shell-script -*-
#
# Completes options, the word help and file names for the datafile, node
# names of the datafile for the root, the datafile's channels for -c, the
# commands gen, list and diag, and file names for --tstr and --exclude. Needs
# nothing from the bash-completion package.

_lexmill_options='-c --channel -p --ipa -d --depth -e --expansions -H --html
    -n --num -V --noVal -q --quiet -F --fmt -0 --listZeros --regex --nodes
    --retest --bnf --tstr -P --path -K --keepHistory --KHSep -r --seed
    --unique --exclude -h --help --version -- --ignore_rest'

# Options that take the next word as their value.
_lexmill_takes_value() {
    case $1 in
        -c | --channel | -d | --depth | -e | --expansions | -n | --num | \
            -F | --fmt | --tstr | --KHSep | -r | --seed | --exclude) return 0 ;;
    esac
    return 1
}

# Adds file names matching $1 to COMPREPLY, one per line so that blanks in
# names survive.
_lexmill_files() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY+=($(compgen -f -- "$1"))
}

# The top-level keys of a datafile: the names of its nodes.
_lexmill_nodes() {
    [[ -f $1 && -r $1 ]] || return 0
    sed -n 's/^\([A-Za-z_][A-Za-z0-9_.-]*\)[[:blank:]]*:.*/\1/p' -- "$1" 2>/dev/null
}

# The channels of a datafile, one per line, as the program itself reads them:
# asked for a channel no datafile can have, lexmill loads the file (it runs
# nothing from it and generates no word) and names the channels it has.
#   _lexmill_channels PROGRAM DATAFILE [ROOT]
_lexmill_channels() {
    local prog=$1 file=$2 root=$3
    [[ -f $file && -r $file ]] || return 1
    if [[ $prog != */* ]]; then
        prog=$(type -P -- "$prog") || return 1
    fi
    [[ -x $prog ]] || return 1
    # The root must be a node for the check of the columns to be reached.
    if [[ -z $root ]] || ! _lexmill_nodes "$file" | grep -qxF -- "$root"; then
        root=$(_lexmill_nodes "$file" | head -n 1)
    fi
    [[ -n $root ]] || return 1
    local -a limit=()
    command -v timeout >/dev/null 2>&1 && limit=(timeout 3)
    local line
    line=$(LEXMILL_SELFTEST=quiet "${limit[@]}" "$prog" -n 0 -c '' -- "$file" "$root" gen 2>&1 >/dev/null |
        sed -n 's/.*: error: no channel "" in the datafile (channels: \(.*\))$/\1/p' | head -n 1)
    [[ -n $line ]] || return 1
    printf '%s\n' "${line//, /$'\n'}"
}

# Sets `positional` to the positional arguments among words 1 to $1 - 1,
# leaving out the word being completed, and `rest` to 1 when -- came before
# the word being completed.
_lexmill_positional() {
    local end=$1 i word after=0
    positional=() rest=0
    for ((i = 1; i < end; i++)); do
        ((i == COMP_CWORD)) && continue
        word=${COMP_WORDS[i]}
        if ((after)); then
            positional+=("$word")
        elif [[ $word == -- || $word == --ignore_rest ]]; then
            after=1
            ((i < COMP_CWORD)) && rest=1
        elif _lexmill_takes_value "$word"; then
            ((i++))
        elif [[ $word != -?* ]]; then
            positional+=("$word")
        fi
    done
}

_lexmill() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    local -a positional
    local rest

    if _lexmill_takes_value "$prev"; then
        case $prev in
            --tstr | --exclude) _lexmill_files "$cur" ;;
            -c | --channel)
                # The datafile and root may stand anywhere on the line.
                _lexmill_positional ${#COMP_WORDS[@]}
                local channels
                channels=$(_lexmill_channels "${COMP_WORDS[0]}" "${positional[0]}" "${positional[1]}") ||
                    channels=$'val\nipa\npath'
                local IFS=$'\n'
                COMPREPLY=($(compgen -W "$channels" -- "$cur"))
                ;;
        esac
        return 0
    fi

    _lexmill_positional "$COMP_CWORD"

    if ((!rest)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$_lexmill_options" -- "$cur"))
        return 0
    fi

    case ${#positional[@]} in
        0)
            COMPREPLY=($(compgen -W 'help' -- "$cur"))
            _lexmill_files "$cur"
            ;;
        1)
            [[ ${positional[0]} == help ]] && return 0
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_lexmill_nodes "${positional[0]}")" -- "$cur"))
            ;;
        2)
            COMPREPLY=($(compgen -W 'gen list diag' -- "$cur"))
            ;;
    esac
    return 0
}

complete -F _lexmill lexmill
