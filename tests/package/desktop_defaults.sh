#!/usr/bin/env bash
# desktop_defaults.sh before WORK
# desktop_defaults.sh after WORK OURS_SHARE SHELL
#
# Which program a desktop starts on an SQLite file, asked as a desktop asks
# (xdg-mime, xdg-open, gio open), with another SQLite program present: a
# small desktop entry of this script's own (WORK/other, made by "before")
# that claims application/vnd.sqlite3 and application/x-sqlite3 and records
# the files it is started on.
#
# before: only the other program is there; it is the default for SQLite
#         databases.
# after:  OURS_SHARE (a share folder holding applications/ with the desktop
#         entry and its mimeinfo.cache, and mime/ built by
#         update-mime-database) is searched FIRST, before the other program's
#         folder, so any claim of ours on SQLite databases would win. SQLite
#         databases still go to the other program; a plain and an encrypted
#         .s3db (made with SHELL, the engine's shell) are the product's type
#         and xdg-open and gio open start zel-unlocker on them, a plain .db the
#         other program. zel-unlocker itself is a recording stand-in first on
#         PATH, so no window starts.
#
# Prints "ok:" and "FAIL:" lines; exits 1 when a check failed.
set -euo pipefail
mode=$1
work=$2
other=$work/other
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

# A desktop's view of the folders: nothing of the user's own configuration,
# no desktop environment (xdg-utils' generic paths, which go by
# shared-mime-info), and a display name so that xdg-open tries desktop entries.
desktop() {
    local dirs=$1
    shift
    env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" DISPLAY=:zel-none \
        XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
        XDG_CONFIG_DIRS="$work/home/etc" XDG_DATA_DIRS="$dirs" "$@"
}
expect() {
    local name=$1 expected=$2 dirs=$3 got
    shift 3
    got=$(desktop "$dirs" "$@" 2>/dev/null) || true
    if [ "$got" = "$expected" ]; then ok "$name: $got"; else fail "$name: '$got', expected '$expected'"; fi
}
# started NAME EXPECTED DIRS OPENER FILE: OPENER on FILE starts the program
# that records EXPECTED.
started() {
    local name=$1 expected=$2 dirs=$3 opener=$4 file=$5
    rm -f "$work/started"
    desktop "$dirs" $opener "$file" >/dev/null 2>&1 || true
    for _ in $(seq 50); do [ -s "$work/started" ] && break; sleep 0.1; done
    local got
    got=$(cat "$work/started" 2>/dev/null || true)
    if [ "$got" = "$expected $file" ]; then ok "$name"; else fail "$name: started '$got', expected '$expected $file'"; fi
}

case $mode in
    before)
        mkdir -p "$other/share/applications" "$work/bin" "$work/home"
        for program in other-sqlite zel-unlocker; do
            printf '#!/bin/sh\necho "%s $*" >"%s/started"\n' "$program" "$work" >"$work/bin/$program"
            chmod +x "$work/bin/$program"
        done
        cat >"$other/share/applications/zel-test-other-sqlite.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Another SQLite program
Exec=$work/bin/other-sqlite %f
MimeType=application/vnd.sqlite3;application/x-sqlite3;
EOF
        update-desktop-database "$other/share/applications"
        expect "default for SQLite databases before" zel-test-other-sqlite.desktop "$other/share:/usr/share" \
            xdg-mime query default application/vnd.sqlite3
        ;;
    after)
        ours=$3
        shell=$4
        dirs=$ours:$other/share:/usr/share
        rm -f "$work/plain.s3db" "$work/encrypted.s3db" "$work/plain.db"
        "$shell" "$work/plain.s3db" "CREATE TABLE t(x);"
        "$shell" "$work/encrypted.s3db" <<<"PRAGMA key='desktop test';
CREATE TABLE t(x);"
        cp "$work/plain.s3db" "$work/plain.db"
        grep -q "SQLite format 3" "$work/encrypted.s3db" && fail "the test database is not encrypted"
        for type in application/vnd.sqlite3 application/x-sqlite3; do
            expect "default for $type after" zel-test-other-sqlite.desktop "$dirs" \
                xdg-mime query default "$type"
        done
        expect "default for .s3db databases" invalid.zeltarvo.unlocker.desktop "$dirs" \
            xdg-mime query default application/x-zel-tarvo-database
        for file in plain.s3db encrypted.s3db; do
            expect "xdg-mime query filetype $file" application/x-zel-tarvo-database "$dirs" \
                xdg-mime query filetype "$work/$file"
            for opener in xdg-open "gio open"; do
                started "$opener $file starts zel-unlocker" zel-unlocker "$dirs" "$opener" "$work/$file"
            done
        done
        expect "xdg-mime query filetype plain.db" application/vnd.sqlite3 "$dirs" \
            xdg-mime query filetype "$work/plain.db"
        for opener in xdg-open "gio open"; do
            started "$opener plain.db starts the other program" other-sqlite "$dirs" "$opener" "$work/plain.db"
        done
        ;;
    *)
        echo "usage: desktop_defaults.sh before WORK | after WORK OURS_SHARE SHELL" >&2
        exit 2
        ;;
esac
[ "$failures" -eq 0 ]
