#!/usr/bin/env bash
# tests/windows/qt-conf.sh QT.CONF: the qt.conf beside the Windows programs
# names only folders inside their own: each path of its [Paths] group is
# relative (no drive, no leading slash or backslash, no UNC name, no
# environment variable) and never climbs out (no ".." part). Prints one line
# per fault; exits 1 when there is one.
set -uo pipefail
file=${1:?usage: qt-conf.sh QT.CONF}
[ -f "$file" ] || { echo "FAIL: no such file: $file"; exit 1; }
failures=0 paths=0 group=
while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    case "$line" in
        ''|';'*|'#'*) continue ;;
        '['*']') group=$line; continue ;;
    esac
    [ "$group" = '[Paths]' ] || continue
    key=${line%%=*} value=${line#*=}
    paths=$((paths + 1))
    if [[ "$value" =~ ^[\\/] || "$value" =~ ^[A-Za-z]: || "$value" == *'%'* || "$value" == *'$'* ||
          "$value" =~ (^|[\\/])\.\.([\\/]|$) ]]; then
        echo "FAIL: $file: $key=$value names a folder outside the program's"
        failures=$((failures + 1))
    fi
done <"$file"
[ "$paths" -gt 0 ] || { echo "FAIL: $file has no [Paths]"; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "ok: $file: $paths paths, all inside the program's folder"
