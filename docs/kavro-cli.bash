# bash completion for kavro-cli                             -*- shell-script -*-
# Installed as share/bash-completion/completions/kavro-cli.

_kavro_cli()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local commands="identify write verify blank erase reset read lock produce eeprom-read eeprom-write doctor"
    local options="--port --device --delay --read-delay --chip --fast --no-verify --hold-reset --size --lock --serial --log --count --save --help --version"

    case $prev in
        --device)
            COMPREPLY=($(compgen -W "sim:AT89S51 sim:AT89S52 sim:AT89LS51 sim:AT89LS52 sim:AT89S8253 sim:AT89S2051 sim:AT89S4051 sim:AT89S8252 sim:AT89S53 sim:none sim:none0" -- "$cur"))
            COMPREPLY+=($(compgen -f -- "${cur:-/dev/tty}"))
            return ;;
        --chip)
            COMPREPLY=($(compgen -W "AT89S8252 AT89S53 AT89S51 AT89S52 AT89LS51 AT89LS52 AT89S8253 AT89S2051 AT89S4051" -- "$cur"))
            return ;;
        --lock|lock)
            COMPREPLY=($(compgen -W "2 3 4" -- "$cur"))
            return ;;
        --log)
            COMPREPLY=($(compgen -f -X '!*.csv' -- "$cur") $(compgen -d -- "$cur"))
            return ;;
        --port|--delay|--read-delay|--size|--serial|--count)
            return ;;
    esac

    # The command already given, if any (words that are not options or
    # option values).
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --port|--device|--chip|--delay|--read-delay|--size|--lock|--serial|--log|--count) ((i++)) ;;
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
        "")
            COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
        write|verify|produce|eeprom-write)
            COMPREPLY=($(compgen -f -X '!*.@(hex|HEX|Hex|bin|BIN|Bin)' -- "$cur") $(compgen -d -- "$cur")) ;;
        read|eeprom-read)
            COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}
complete -F _kavro_cli kavro-cli
