#!/usr/bin/env bash
# The real zel-unlocker under a virtual X display, driven like a user with
# xdotool: type a path, open it, tick the first lock, remove it, exit. Then an
# encrypted database named on the command line: type its key into the key
# dialog, sort the locks by date, tick the oldest, remove it, exit. Checks the
# database files and the exit codes. Exit 77 (skipped) without xvfb-run or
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
    # Encrypted; the oldest lock (WS-OLD) is listed last and its date's text
    # sorts last too, so only sorting by date puts it first.
    encrypted="$work/e2e encrypted.s3db"
    key='admin key 1'
    { echo "PRAGMA key = '$key';"; cat "$schema"; } | "$sqlite" "$encrypted"
    "$sqlite" "$encrypted" <<SQL
PRAGMA key = '$key';
INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (3, 'Liisa', 'Tamm');
INSERT INTO Locks VALUES (1, 'WS-NEW', 45017.5), (3, 'WS-OLD', 44990.5);
SQL
    unset QT_QPA_PLATFORM
    xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside "$app" "$db" "$encrypted" "$key"
    left=$("$sqlite" "$db" "SELECT group_concat(ComputerID) FROM Locks;")
    logins=$("$sqlite" "$db" "SELECT count(*) FROM LoggedUsers;")
    if [ "$left" != "WS-3" ] || [ "$logins" != 1 ]; then
        echo "FAILED: locks left: '$left' (expected WS-3), logins: $logins (expected 1)" >&2
        exit 1
    fi
    left=$(printf "PRAGMA key = '%s';\nSELECT group_concat(ComputerID) FROM Locks;\n" "$key" |
        "$sqlite" -batch "$encrypted" | tail -1)
    if [ "$left" != "WS-NEW" ]; then
        echo "FAILED: encrypted database: locks left: '$left' (expected WS-NEW)" >&2
        exit 1
    fi
    echo "end-to-end: 2 passed, 0 failed"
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

# The encrypted database, named on the command line: the key dialog comes
# first (the one small window of that title), then the opened window.
encrypted=$4
key=$5
"$app" "$encrypted" &
pid=$!
dialog=
for _ in $(seq 1 60); do
    for w in $(xdotool search --onlyvisible --name '^ZEL Tarvo Unlocker$' 2>/dev/null); do
        width=$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
        if [ -n "$width" ] && [ "$width" -lt 600 ]; then dialog=$w; fi
    done
    [ -n "$dialog" ] && break
    sleep 0.5
done
if [ -z "$dialog" ]; then
    echo "FAILED: no key dialog" >&2
    kill "$pid"
    exit 1
fi
xdotool windowfocus --sync "$dialog"
sleep 0.3
xdotool type --delay 5 "$key"
xdotool key Return
sleep 1
wid=$(xdotool search --onlyvisible --name '^ZEL Tarvo Unlocker$' | head -1)
# The "Lock Created" header of the locks list (its top edge is at 194); then
# the list's empty part, which gives it the focus, Home for its first row, and
# Space to tick that row.
xdotool mousemove --window "$wid" 450 202 click 1
sleep 0.3
xdotool mousemove --window "$wid" 100 400 click 1
xdotool key Home
sleep 0.2
xdotool key space
sleep 0.2
xdotool mousemove --window "$wid" 58 453 click 1   # RemovePersonLocksBtn
sleep 0.5
xdotool mousemove --window "$wid" 562 492 click 1   # ExitButton
rc=0
wait "$pid" || rc=$?
if [ "$rc" != 0 ]; then
    echo "FAILED: zel-unlocker on the encrypted database exited with $rc" >&2
    exit 1
fi
