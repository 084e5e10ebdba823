#!/usr/bin/env bash
# The Windows build of zel-unlocker under Wine on a virtual X display, driven
# like a user with xdotool: type the path of a demo product database, open it,
# tick the first lock and remove it, save a screenshot of the window showing
# the database, exit. Checks the database, the screenshot and the exit code.
#   e2e_wine.sh <wine-run> <zel-unlocker.exe> <zel-sqlite3.exe> <schema.sql> <demo.sql> <out.png>
# Exit 77 (skipped) without Xvfb or xdotool.
set -euo pipefail
wine_run=$1
app=$2
sqlite=$3
schema=$4
demo=$5
shot=$6
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../windows/virtual-display.sh"
if missing=$(zel_display_missing); then
    echo "$missing is missing: skipped" >&2
    exit 77
fi
work=$(mktemp -d)
cleanup() {
    zel_display_stop
    rm -rf "$work"
}
trap cleanup EXIT
db=$work/demo.s3db
cat "$schema" "$demo" | "$wine_run" "$sqlite" "$db" >/dev/null
locks_before=$("$wine_run" "$sqlite" "$db" "SELECT count(*) FROM Locks;" | tr -d '\r')

zel_display_start "$work" || { echo "FAILED: no virtual display" >&2; exit 1; }
"$wine_run" "$app" &
pid=$!
wid=$(zel_main_window)
[ -n "$wid" ] || { echo "FAILED: the window did not appear" >&2; exit 1; }
sleep 2
winpath=$(WINEDEBUG=-all winepath -w "$db" 2>/dev/null)
xdotool mousemove --window "$wid" 100 106 click 1   # DBLocationEdit
sleep 0.3
xdotool type --delay 20 "$winpath"
xdotool mousemove --window "$wid" 579 106 click 1   # OpenDBButton
sleep 2
zel_remove_first_lock "$wid"
zel_display_shot "$shot"
rc=0
zel_exit_window "$wid" "$pid" || rc=$?
if [ "$rc" != 0 ]; then
    echo "FAILED: zel-unlocker.exe exited with $rc" >&2
    exit 1
fi
locks_after=$("$wine_run" "$sqlite" "$db" "SELECT count(*) FROM Locks;" | tr -d '\r')
if [ "$locks_after" != $((locks_before - 1)) ]; then
    echo "FAILED: locks before: $locks_before, after: $locks_after (one removal expected)" >&2
    exit 1
fi
echo "end-to-end under Wine: window opened the demo database, removed one lock, exited 0;" \
     "screenshot $shot"
