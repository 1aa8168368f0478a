# bash completion for lexmill                              -*- shell-script -*-
#
# Completes options, the word help and file names for the datafile, node
# names of the datafile for the root, the commands gen, list and diag, and
# file names for --tstr and --exclude. Needs nothing from the bash-completion package.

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

_lexmill() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    if _lexmill_takes_value "$prev"; then
        case $prev in
            --tstr | --exclude) _lexmill_files "$cur" ;;
            -c | --channel) COMPREPLY=($(compgen -W 'val ipa path' -- "$cur")) ;;
        esac
        return 0
    fi

    # Find the positional arguments before the word being completed.
    local -a positional=()
    local i word rest=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((rest)); then
            positional+=("$word")
        elif [[ $word == -- || $word == --ignore_rest ]]; then
            rest=1
        elif _lexmill_takes_value "$word"; then
            ((i++))
        elif [[ $word != -?* ]]; then
            positional+=("$word")
        fi
    done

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
