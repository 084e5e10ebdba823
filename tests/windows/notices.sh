#!/usr/bin/env bash
# tests/windows/notices.sh NOTICES QT-PREFIX OPENSSL-PREFIX: the Windows
# packages' THIRD-PARTY-NOTICES.txt holds the product's licence and, for each
# part shipped, its licence and notices: Qt's LGPL-3 (with the GPL-3 it adds
# to) and where its source is (the source package and version the prefix was
# built from, and its patches), the parts Qt contains, OpenSSL's Apache
# licence and source, SQLite's dedication, GCC's runtime library exception,
# the MinGW-w64 runtime's licence; and no text of the Linux packages (a
# Debian system's paths, the Linux library's name). Prints one line per
# fault; exits 1 when there is one.
set -uo pipefail
notices=${1:?usage: notices.sh NOTICES QT-PREFIX OPENSSL-PREFIX} qt=${2:?} openssl=${3:?}
[ -f "$notices" ] || { echo "FAIL: no such file: $notices"; exit 1; }
text=$(tr -d '\r' <"$notices")
failures=0
has() {  # has WHAT TEXT
    grep -qF -- "$2" <<<"$text" || { echo "FAIL: $notices lacks $1 ($2)"; failures=$((failures + 1)); }
}
lacks() {
    ! grep -qF -- "$2" <<<"$text" || { echo "FAIL: $notices holds $1 ($2)"; failures=$((failures + 1)); }
}
has "the product's licence" "license terms"
has "the LGPL-3's text" "GNU LESSER GENERAL PUBLIC LICENSE"
has "the GPL-3's text" "GNU GENERAL PUBLIC LICENSE"
read -r qt_package qt_version <"$qt/zel-source"
has "Qt's source package and version" "Debian's source package $qt_package, version $qt_version"
while read -r word patch; do
    [ "$word" = patch ] && has "the Qt patch $patch in full" "--- $patch"
done < <(tail -n +2 "$qt/zel-source")
has "the delay-load helper linked into Qt, in full" "--- delay-load-system32.c"
has "the parts Qt contains (its SBOM)" "BundledHarfbuzz"
has "the replaceable DLLs" "you may replace the Qt DLLs"
read -r ssl_package ssl_version <"$openssl/zel-source"
has "OpenSSL's source package and version" "Debian's source package $ssl_package, version $ssl_version"
has "OpenSSL's licence" "Apache License"
has "SQLite's dedication" "May you do good and not evil"
has "GCC's runtime library exception" "GCC RUNTIME LIBRARY EXCEPTION"
has "the MinGW-w64 runtime's licence" "winpthreads"
lacks "the Linux library's name" "libzelsqlite3"
lacks "the Linux package's copyright path" "/usr/share/doc/libsqlite3-0"
head -c 3 "$notices" | cmp -s - <(printf '\xef\xbb\xbf') ||
    { echo "FAIL: $notices does not start with a UTF-8 byte order mark"; failures=$((failures + 1)); }
grep -q $'[^\r]$' "$notices" && { echo "FAIL: $notices has lines without CRLF"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "ok: $notices: the product's, Qt's ($qt_package $qt_version), OpenSSL's, SQLite's, GCC's and MinGW-w64's licences and notices"
