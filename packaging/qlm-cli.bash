# bash completion for qlm-cli. The commands and options come from `qlm-cli --help`, so that the
# completion follows the installed program.

_qlm_cli_help() {
    if [[ -z ${_qlm_cli_help_text-} ]]; then
        _qlm_cli_help_text=$("${1:-qlm-cli}" --help 2>/dev/null)
    fi
    printf '%s\n' "$_qlm_cli_help_text"
}

# "first" or "first second" for every command line of the help (two-space indent, lower case).
_qlm_cli_commands() {
    _qlm_cli_help "$1" | sed -n 's/^  \([a-z][a-z-]*\)\( \([a-z][a-z-]*\)\)\{0,1\}\([ ].*\)\{0,1\}$/\1 \3/p' |
        sed 's/ *$//' | sort -u
}

_qlm_cli() {
    local cur prev words cword
    _init_completion -s || return

    local prog=${words[0]}
    case $prev in
        --port)
            COMPREPLY=($(compgen -W "$(ls -d /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/pts/[0-9]* 2>/dev/null)" -- "$cur"))
            return ;;
        --trace | --db | --out | --file | --log | --pdf | --json | --params | --record-json | --plan)
            _filedir
            return ;;
        --baud)
            COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400 57600 115200" -- "$cur"))
            return ;;
        --station | --operator | --answer | --server | --serial | --customer | --date | --note | --title | --text | --seconds | --type | --from | --to | --order)
            return ;;
    esac
    [[ $cur == --*=* ]] && return

    # The command (and its second word) typed so far, options and their values skipped.
    local i cmd="" sub=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --port | --baud | --trace | --station | --operator | --server) ((i++)) ;;
            -*) ;;
            *)
                if [[ -z $cmd ]]; then cmd=${words[i]}
                elif [[ -z $sub ]]; then sub=${words[i]}
                fi ;;
        esac
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_qlm_cli_help "$prog" | grep -o -- '--[a-z][a-z-]*' | sort -u)" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    local commands
    commands=$(_qlm_cli_commands "$prog")
    if [[ -z $cmd ]]; then
        COMPREPLY=($(compgen -W "$(cut -d' ' -f1 <<<"$commands" | sort -u)" -- "$cur"))
        return
    fi
    if [[ -z $sub ]]; then
        local subs
        subs=$(awk -v c="$cmd" '$1 == c && NF > 1 { print $2 }' <<<"$commands")
        if [[ -n $subs ]]; then
            COMPREPLY=($(compgen -W "$subs" -- "$cur"))
            return
        fi
    fi
    # A file where the command's usage line takes one (params write FILE, serial new-log FILE).
    if _qlm_cli_help "$prog" | grep -qE "^  $cmd( $sub)?( \[[^]]*\])* [A-Z]*(FILE|LOG)\b"; then
        _filedir
    fi
} &&
    complete -F _qlm_cli qlm-cli
