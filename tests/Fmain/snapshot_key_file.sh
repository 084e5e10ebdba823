#!/usr/bin/env bash
# snapshot_key_file.sh SNAPSHOT SHELL SCHEMA
# zel-unlocker-snapshot on an encrypted database: with --key-file FILE and with
# --key-file - (the standard input) the window opens it without a message and
# the picture is written; without a key it says how to give one.
set -euo pipefail
snapshot=$1 shell=$2 schema=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# (Qt says where it keeps runtime files when none is set.)
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
db=$work/encrypted.s3db
{ echo "PRAGMA key='snapshot key';"; cat "$schema"
  echo "INSERT INTO Persons VALUES (1, 'Anna', 'Berg'); INSERT INTO Locks VALUES (1, 'L1', 45000);"; } |
    "$shell" "$db"
printf '%s' 'snapshot key' >"$work/key"
chmod 600 "$work/key"

run() {  # run NAME INPUT ARGS...: status, then stderr in $work/err
    local name=$1 input=$2
    shift 2
    rm -f "$work/picture.png"
    status=0
    printf '%s' "$input" | "$snapshot" "$@" >/dev/null 2>"$work/err" || status=$?
}
run "key file" "" --key-file "$work/key" "$db" "$work/picture.png"
[ "$status" -eq 0 ] && [ -s "$work/picture.png" ] || fail "with --key-file: status $status, $(cat "$work/err")"
[ -s "$work/err" ] && fail "with --key-file, messages: $(cat "$work/err")"
run "standard input" "snapshot key" --key-file - "$db" "$work/picture.png"
[ "$status" -eq 0 ] && [ -s "$work/picture.png" ] || fail "with --key-file -: status $status, $(cat "$work/err")"
[ -s "$work/err" ] && fail "with --key-file -, messages: $(cat "$work/err")"
run "no key" "" "$db" "$work/picture.png"
grep -q "give its key with --key-file FILE" "$work/err" || fail "without a key: $(cat "$work/err")"
run "no FILE" "" "$db" "$work/picture.png" --key-file
[ "$status" -eq 2 ] || fail "--key-file without FILE: status $status"
[ "$failures" -eq 0 ] && echo "snapshot key file checks passed"
