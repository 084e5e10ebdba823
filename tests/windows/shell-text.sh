#!/usr/bin/env bash
# tests/windows/shell-text.sh ZEL_SQLITE3_EXE: zel-sqlite3.exe's text under
# Wine, with databases whose names lie outside the ANSI code page:
# - the name on the command line opens the file it names (the count of its
#   locks; no other file appears beside it);
# - through a pipe the output is the UTF-8 bytes of the data;
# - in a console (Wine's, on a pseudo-terminal) every character shows, and a
#   line typed there reaches SQLite as typed;
# - .output and .read take file names outside the ANSI code page, and a
#   plain copy of an encrypted database of such a name draws the warning.
set -uo pipefail
shell_exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
run() { "$here/../../scripts/wine-run" "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
expect() {  # expect NAME WANTED GOT
    if [ "$2" = "$3" ]; then
        echo "ok: $1"
    else
        printf 'FAIL: %s\n  wanted: %q\n  got:    %q\n' "$1" "$2" "$3"
        failures=$((failures + 1))
    fi
}
# In a console: the shell on a pseudo-terminal, the terminal's controls taken
# out of what it shows. Lines to type come on standard input (Enter is CR).
in_console() {
    LANG=C.UTF-8 timeout 60 script -qec "$(printf '%q ' "$here/../../scripts/wine-run" "$shell_exe" "$@")" /dev/null |
        sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r'
}
text='Jörg Öhman, Łódź ✓'
for name in 'Jörg.s3db' 'Prüfung Łódź.s3db'; do
    rm -f ./*
    python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript("CREATE TABLE Locks(id INTEGER); INSERT INTO Locks VALUES (1), (2), (3);")
db.commit()' "$name"
    expect "$name: the count of its locks" 3 "$(run "$shell_exe" "$name" 'SELECT count(*) FROM Locks;' | tr -d '\r')"
    expect "$name: no other file beside it" "$name" "$(ls)"
done
expect "through a pipe: UTF-8" "$text" "$(run "$shell_exe" :memory: "SELECT '$text';" | tr -d '\r')"
expect "in a console: every character shows" "$text" \
    "$(in_console :memory: "SELECT '$text';" </dev/null | tail -n 1)"
typed=$( (sleep 3; printf "SELECT '%s' || count(*) FROM Locks;\r" "$text"; sleep 2; printf '.quit\r'; sleep 2) |
    in_console 'Prüfung Łódź.s3db' | grep -F -x "${text}3")
expect "in a console: a typed line reaches SQLite as typed" "${text}3" "$typed"
printf "SELECT '%s';\n" "$text" >'Eingabe Łódź.sql'
run "$shell_exe" :memory: ".output 'Ausgabe Łódź.txt'" ".read 'Eingabe Łódź.sql'" >/dev/null
expect ".read and .output with names outside the code page" "$text" "$(tr -d '\r' <'Ausgabe Łódź.txt' 2>/dev/null)"
rm -f ./*
run "$shell_exe" 'Geheim Łódź.s3db' "PRAGMA key='k1'; CREATE TABLE Locks(id INTEGER);" >/dev/null
warning=$(run "$shell_exe" 'Geheim Łódź.s3db' "PRAGMA key='k1';" ".save 'Kopie Łódź.s3db'" 2>&1 >/dev/null | tr -d '\r')
expect "a plain copy of an encrypted database draws the warning" 1 \
    "$(grep -c -F 'warning: database "main" is encrypted, and this copy into "' <<<"$warning")"
[ "$failures" -eq 0 ]
