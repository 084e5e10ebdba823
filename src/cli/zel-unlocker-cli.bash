# Bash completion for zel-unlocker-cli: its commands, its options, and for
# DATABASE the .s3db files (and folders on the way to them); after --key-file
# any file. The commands and options are read from the program's own --help
# (its "Commands:" and "Options:" sections), so they are named in one place;
# an option written there with an upper-case word after it takes a value.
# Plain bash: bash-completion's helpers are not needed.

# Fills _zel_unlocker_cli_commands, _zel_unlocker_cli_options and
# _zel_unlocker_cli_valued (the options that take a value) from PROGRAM
# --help, once per program.
_zel_unlocker_cli_read_help() {
    local program=$1 section='' line term piece
    if [ "${_zel_unlocker_cli_help_of-}" = "$program" ]; then return 0; fi
    _zel_unlocker_cli_commands=()
    _zel_unlocker_cli_options=()
    _zel_unlocker_cli_valued=()
    while IFS= read -r line; do
        case $line in
            Commands:) section=commands ;;
            Options:) section=options ;;
            '') section='' ;;
            '  '[!\ ]*)
                # The term column ends at the first run of two spaces.
                term=${line#  }
                term=${term%%  *}
                if [ "$section" = commands ]; then
                    _zel_unlocker_cli_commands+=("${term%% *}")
                elif [ "$section" = options ]; then
                    while [ -n "$term" ]; do
                        piece=${term%%, *}
                        _zel_unlocker_cli_options+=("${piece%% *}")
                        if [ "$piece" != "${piece%% [A-Z]*}" ]; then
                            _zel_unlocker_cli_valued+=("${piece%% *}")
                        fi
                        if [ "$piece" = "$term" ]; then break; fi
                        term=${term#*, }
                    done
                fi
                ;;
        esac
    done < <("$program" --help 2>/dev/null)
    _zel_unlocker_cli_help_of=$program
}

_zel_unlocker_cli_takes_value() {
    local option
    for option in "${_zel_unlocker_cli_valued[@]}"; do
        [ "$option" = "$1" ] && return 0
    done
    return 1
}

# Adds to COMPREPLY the files and folders that begin with $1, keeping the
# files whose names end in .s3db (in any case) unless $2 is "any".
_zel_unlocker_cli_files() {
    local cur=$1 which=${2-s3db} path lower
    compopt -o filenames 2>/dev/null || true
    while IFS= read -r path; do
        lower=${path,,}
        if [ -d "$path" ] || [ "$which" = any ] || [ "${lower%.s3db}" != "$lower" ]; then
            COMPREPLY+=("$path")
        fi
    done < <(compgen -f -- "$cur")
}

_zel_unlocker_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev='' word i positional=0 ended=false
    COMPREPLY=()
    if [ "$COMP_CWORD" -gt 0 ]; then prev=${COMP_WORDS[COMP_CWORD - 1]}; fi
    _zel_unlocker_cli_read_help "${1:-zel-unlocker-cli}"

    # "--key-file=FILE": bash splits the word at "=".
    if [ "$cur" = "=" ]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=''
    elif [ "$prev" = "=" ] && [ "$COMP_CWORD" -gt 1 ]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    # Which operand the word is: skip the options and their values.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if $ended; then
            positional=$((positional + 1))
        elif [ "$word" = "--" ]; then
            ended=true
        elif [ "$word" = "=" ]; then
            i=$((i + 1))
        elif [ "$word" != "-" ] && [ "${word#-}" != "$word" ]; then
            if _zel_unlocker_cli_takes_value "$word" && [ "${COMP_WORDS[i + 1]-}" != "=" ]; then
                i=$((i + 1))
            fi
        else
            positional=$((positional + 1))
        fi
    done

    if ! $ended && _zel_unlocker_cli_takes_value "$prev"; then
        # A FILE: any file; a DURATION: nothing to offer.
        if [ "$prev" = "--key-file" ]; then _zel_unlocker_cli_files "$cur" any; fi
        return 0
    fi
    if ! $ended && [ "${cur#-}" != "$cur" ]; then
        mapfile -t COMPREPLY < <(compgen -W "${_zel_unlocker_cli_options[*]}" -- "$cur")
        return 0
    fi
    case $positional in
        0) mapfile -t COMPREPLY < <(compgen -W "${_zel_unlocker_cli_commands[*]}" -- "$cur") ;;
        1) _zel_unlocker_cli_files "$cur" ;;
    esac
    return 0
}
complete -F _zel_unlocker_cli zel-unlocker-cli
