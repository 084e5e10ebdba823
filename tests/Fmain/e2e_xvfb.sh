#!/usr/bin/env bash
# The real zel-unlocker under a virtual X display, driven like a user with
# xdotool: type a path, open it, tick the first lock, remove it, exit. Checks
# the database file and the exit code. Exit 77 (skipped) without xvfb-run or
# xdotool.
#   e2e_xvfb.sh <zel-unlocker> <zel-sqlite3> <product schema (.sql)>
set -euo pipefail
app=$1
sqlite=$2
schema=${3:-}
if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null; then
    echo "xvfb-run or xdotool is missing: skipped" >&2
    exit 77
fi
if [ "${1:-}" != --inside ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    db="$work/e2e product.s3db"
    "$sqlite" "$db" <"$schema"
    "$sqlite" "$db" <<'SQL'
INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (3, 'Liisa', 'Tamm');
INSERT INTO Users VALUES ('anna', 1);
INSERT INTO Locks VALUES (1, 'WS-1', 45000.25), (3, 'WS-3', 45000.5);
INSERT INTO LoggedUsers VALUES ('anna', 45000.75, 'PC-A');
SQL
    unset QT_QPA_PLATFORM
    xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside "$app" "$db"
    left=$("$sqlite" "$db" "SELECT group_concat(ComputerID) FROM Locks;")
    logins=$("$sqlite" "$db" "SELECT count(*) FROM LoggedUsers;")
    if [ "$left" != "WS-3" ] || [ "$logins" != 1 ]; then
        echo "FAILED: locks left: '$left' (expected WS-3), logins: $logins (expected 1)" >&2
        exit 1
    fi
    echo "end-to-end: 1 passed, 0 failed"
    exit 0
fi

# Inside the virtual display: $2 is the program, $3 the database.
app=$2
db=$3
"$app" &
pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^ZEL Tarvo Unlocker$' | head -1)
sleep 0.5
# Points in the window's client area, from the form's layout.
xdotool mousemove --window "$wid" 100 106 click 1   # DBLocationEdit
xdotool type --delay 5 "$db"
xdotool mousemove --window "$wid" 579 106 click 1   # OpenDBButton
sleep 0.5
# Focus moves on from "Close": the page tabs, then the locks list (its first row
# becomes current), whose check box Space ticks; then "Remove selected".
xdotool key Tab Tab
sleep 0.2
xdotool key space
sleep 0.2
xdotool key Tab space
sleep 0.5
xdotool mousemove --window "$wid" 562 492 click 1   # ExitButton
rc=0
wait "$pid" || rc=$?
if [ "$rc" != 0 ]; then
    echo "FAILED: zel-unlocker exited with $rc" >&2
    exit 1
fi
