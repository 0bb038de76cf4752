# bash completion for kavro-cli                             -*- shell-script -*-
# Installed as share/bash-completion/completions/kavro-cli.

_kavro_cli()
{
    # The words from the line itself: a ':' in COMP_WORDBREAKS would split
    # "sim:AT89S52" and "ftdi:" into three words.
    local line=${COMP_LINE:0:COMP_POINT} cur prev words cword
    read -ra words <<< "$line"
    if [[ -z $line || $line == *[[:space:]] ]]; then
        words+=("")
    fi
    cword=$((${#words[@]} - 1))
    cur=${words[cword]}
    prev=${words[cword-1]:-}

    local commands="identify write verify blank erase reset read lock produce eeprom-read eeprom-write doctor ports"
    local devices="sim:AT89S51 sim:AT89S52 sim:AT89LS51 sim:AT89LS52 sim:AT89S8253 sim:AT89S2051 sim:AT89S4051 sim:AT89S8252 sim:AT89S53 sim:none sim:none0 ftdi:"
    local options="--port --device --delay --read-delay --chip --fast --no-verify --hold-reset --size --lock --serial --log --count --save --help --version"

    case $prev in
        --device)
            COMPREPLY=($(compgen -W "$devices" -- "$cur"))
            if [[ $cur != *:* ]]; then
                COMPREPLY+=($(compgen -f -- "${cur:-/dev/tty}"))
            elif [[ $COMP_WORDBREAKS == *:* ]]; then
                # bash replaces only what follows the last ':'.
                local colon=${cur%"${cur##*:}"}
                COMPREPLY=("${COMPREPLY[@]#"$colon"}")
            fi
            [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *: ]] && compopt -o nospace 2>/dev/null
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
            COMPREPLY=($(compgen -f -X '!*.@(hex|HEX|Hex|bin|BIN|Bin|s19|S19|s28|S28|s37|S37|srec|SREC|mot|MOT)' -- "$cur") $(compgen -d -- "$cur")) ;;
        read|eeprom-read)
            COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}
complete -F _kavro_cli kavro-cli
