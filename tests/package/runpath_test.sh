#!/usr/bin/env bash
# runpath_test.sh BUILD_DIR
#
# Every ELF file the build made (programs, libraries, test programs, fuzz
# replays, benchmarks) searches libraries only in absolute folders: an empty
# element of RPATH or RUNPATH is the current folder, and a relative one is
# taken from the current folder too, so a program started in a folder that
# holds a planted library (a share, a download folder) would load it.
# $ORIGIN, the program's own folder, is not the current folder and is allowed.
set -euo pipefail
build=$1
checked=0
failures=0
while IFS= read -r -d '' file; do
    head -c4 "$file" 2>/dev/null | grep -q ELF || continue
    checked=$((checked + 1))
    path=$(readelf -dW "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
    [ -n "$path" ] || continue
    # A trailing, leading or doubled colon is an empty element.
    IFS=: read -r -a elements <<<"$path:x"
    unset 'elements[${#elements[@]}-1]'
    for element in "${elements[@]}"; do
        case $element in
            /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
            *)
                echo "FAIL: ${file#"$build"/}: search path [$path] has the element '$element'" >&2
                failures=$((failures + 1))
                ;;
        esac
    done
done < <(find "$build" -path "$build/CMakeFiles" -prune -o -type f -print0)
echo "$checked ELF files checked, $failures with an empty or relative search path element"
[ "$checked" -gt 0 ] && [ "$failures" -eq 0 ]
