#!/usr/bin/env bash
# engine_exports_test.sh LIBRARY API_LIST SYMBOLS KEY_CALL...
#
# The engine library exports SQLite's C API (API_LIST: the names its sqlite3.h
# declares) and the key calls, and nothing else; and every API name that the
# distribution's libsqlite3.so.0 exports is there, so a program built against
# that library finds all it needs in this one. The engine package's symbols
# file (SYMBOLS) lists exactly the exported names: a name added to the
# library goes into it with the version that first has it; one taken away
# breaks programs built against the library (a new soname). The file bears
# the soname's version.
set -euo pipefail
library=$1
api_list=$2
symbols=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

nm -D --defined-only "$library" | awk '{print $NF}' | sort -u >"$work/exported"
sort -u "$api_list" >"$work/api"
comm -23 "$work/exported" "$work/api" >"$work/extra"
if [ -s "$work/extra" ]; then
    echo "FAIL: exported beyond SQLite's API and the key calls:" >&2
    head -20 "$work/extra" >&2
    failures=$((failures + 1))
fi
sed -n 's/^ \([^@ ]*\)@Base .*/\1/p' "$symbols" | sort -u >"$work/symbols"
if ! cmp -s "$work/symbols" "$work/exported"; then
    echo "FAIL: $symbols and the library's exports differ (< symbols file, > library):" >&2
    { diff "$work/symbols" "$work/exported" || true; } | grep "^[<>]" | head -20 >&2
    failures=$((failures + 1))
fi
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
grep -qx "$soname [^ ]* #MINVER#" <<<"$(head -1 "$symbols")" ||
    { echo "FAIL: $symbols does not begin with \"$soname PACKAGE #MINVER#\"" >&2; failures=$((failures + 1)); }
# The file is named after its soname's version (libzelsqlite3.so.0.<minor>.<patch>).
if ! [[ "$(basename "$library")" =~ ^${soname//./\\.}\.[0-9]+\.[0-9]+$ ]]; then
    echo "FAIL: the library file $(basename "$library") is not named $soname.<minor>.<patch>" >&2
    failures=$((failures + 1))
fi
for name in "$@"; do
    grep -qx "$name" "$work/exported" || { echo "FAIL: $name is not exported" >&2; failures=$((failures + 1)); }
done
# awk reads to the end: stopping early would kill ldconfig with SIGPIPE once
# its listing outgrows the pipe, and pipefail would fail the test for it.
system=$(ldconfig -p | awk '$1 == "libsqlite3.so.0" && !found {print $NF; found = 1}')
if [ -n "$system" ]; then
    nm -D --defined-only "$system" | awk '{print $NF}' | sort -u | comm -12 - "$work/api" >"$work/system-api"
    comm -23 "$work/system-api" "$work/exported" >"$work/missing"
    if [ -s "$work/missing" ]; then
        echo "FAIL: the distribution's $system exports API names this library lacks:" >&2
        head -20 "$work/missing" >&2
        failures=$((failures + 1))
    fi
    echo "system library: $system, $(grep -c '' "$work/system-api") API names"
else
    echo "no system libsqlite3.so.0 to compare with"
fi
echo "exported: $(grep -c '' "$work/exported") names"
[ "$failures" -eq 0 ]
