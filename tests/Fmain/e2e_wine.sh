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
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
    echo "Xvfb or xdotool is missing: skipped" >&2
    exit 77
fi
work=$(mktemp -d)
xvfb=""
cleanup() {
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
db=$work/demo.s3db
cat "$schema" "$demo" | "$wine_run" "$sqlite" "$db" >/dev/null
locks_before=$("$wine_run" "$sqlite" "$db" "SELECT count(*) FROM Locks;" | tr -d '\r')

# A display of its own; its frame buffer is the screenshot.
for n in $(seq 90 120); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -fbdir "$work" -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    sleep 1
    if kill -0 "$xvfb" 2>/dev/null; then
        export DISPLAY=":$n"
        break
    fi
    xvfb=""
done
[ -n "$xvfb" ] || { echo "FAILED: no virtual display could be started" >&2; exit 1; }
unset QT_QPA_PLATFORM

"$wine_run" "$app" &
pid=$!
wid=$(timeout 120 xdotool search --sync --onlyvisible --name '^ZEL Tarvo Unlocker$' | head -1)
[ -n "$wid" ] || { echo "FAILED: the window did not appear" >&2; exit 1; }
sleep 2
winpath=$(WINEDEBUG=-all winepath -w "$db" 2>/dev/null)
# Points in the window's client area, from the form's layout.
xdotool mousemove --window "$wid" 100 106 click 1   # DBLocationEdit
sleep 0.3
xdotool type --delay 20 "$winpath"
xdotool mousemove --window "$wid" 579 106 click 1   # OpenDBButton
sleep 2
# Focus moves on from "Close": the page tabs, then the locks list (its first row
# becomes current), whose check box Space ticks; then "Remove selected".
xdotool key Tab Tab
sleep 0.3
xdotool key space
sleep 0.3
xdotool key Tab space
sleep 2
python3 "$here/xwd_to_png.py" "$work/Xvfb_screen0" "$shot"
xdotool mousemove --window "$wid" 562 492 click 1   # ExitButton
rc=0
if ! timeout 120 tail --pid="$pid" -f /dev/null; then
    kill "$pid" 2>/dev/null || true
    echo "FAILED: zel-unlocker.exe did not end within 120 s of Exit" >&2
    exit 1
fi
wait "$pid" || rc=$?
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
