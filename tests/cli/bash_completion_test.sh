#!/usr/bin/env bash
# bash_completion_test.sh PROGRAM COMPLETION
#
# Sources the bash completion of zel-unlocker-cli (COMPLETION) in bash and
# completes command lines as bash would, with PROGRAM as the command typed:
# COMPREPLY must hold exactly the expected words, for the commands, the
# options (read from PROGRAM --help), DATABASE (.s3db files and folders), the
# FILE of --key-file (any file, "--key-file=FILE" too) and the words after
# "--" and after options that take a value.
set -euo pipefail
program=$1
completion=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir folder
touch a.s3db B.S3DB plain.db notes.txt 'with space.s3db' folder/inner.s3db

# shellcheck source=/dev/null
source "$completion"
complete -p zel-unlocker-cli >/dev/null

failures=0
# check "WORD ... CURRENT" "EXPECTED ..." : the words before the cursor (the
# last one being completed, "" for an empty one), split at '|'.
check() {
    local line=$1 expected=$2 got
    IFS='|' read -r -a COMP_WORDS <<<"$program|$line"
    # (read drops an empty last field: the word at the cursor is then empty.)
    if [ -z "$line" ] || [ "${line: -1}" = "|" ]; then COMP_WORDS+=(""); fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _zel_unlocker_cli "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
    expected=$(tr ' ' '\n' <<<"$expected" | sed 's/@/ /g' | sort | paste -sd ' ')
    if [ "$got" != "$expected" ]; then
        echo "FAIL: zel-unlocker-cli ${line//|/ }: expected [$expected], got [$got]" >&2
        failures=$((failures + 1))
    fi
}

# (A '|' separates words, one at the end leaves an empty word at the cursor;
# '@' stands for a space inside an expected word.)
commands="check-locking locks logins remove-locks remove-logins"
options="-h --help --json --older-than --dry-run --timeout --key-file --version --"
databases="a.s3db B.S3DB with@space.s3db folder"
check "" "$commands"
check "re" "remove-locks remove-logins"
check "locks|" "$databases"
check "locks|a" "a.s3db"
check "locks|folder/" "folder/inner.s3db"
check "remove-locks|--json|" "$databases"
check "-" "$options"
check "locks|a.s3db|--d" "--dry-run"
check "locks|a.s3db|--key" "--key-file"
check "locks|--key-file|" "a.s3db B.S3DB plain.db notes.txt with@space.s3db folder"
check "locks|--key-file|n" "notes.txt"
check "locks|--key-file|=|n" "notes.txt"
check "locks|--key-file|=|" "a.s3db B.S3DB plain.db notes.txt with@space.s3db folder"
check "--key-file|notes.txt|locks|" "$databases"
check "--key-file|=|notes.txt|locks|" "$databases"
check "remove-locks|a.s3db|--older-than|" ""
check "--timeout|30s|" "$commands"
check "remove-logins|a.s3db|" ""
check "--|" "$commands"
check "remove-logins|a.s3db|--|-" ""
check "--|locks|" "$databases"

[ "$failures" -eq 0 ] || { echo "$failures completion case(s) failed" >&2; exit 1; }
echo "all completion cases passed"
