#!/usr/bin/env bash
# The real zel-unlocker under a virtual X display while another program
# (zel-sqlite3) holds the database exclusively: the wait note appears within
# a second or two with the seconds waited (a screenshot is taken with them
# shown), Cancel ends the wait and the failures are shown, and Exit during a
# second wait (F5) ends the program with status 0 at once. The database is
# unchanged afterwards. Exit 77 (skipped) without xvfb-run or xdotool.
#   e2e_wait_xvfb.sh <zel-unlocker> <zel-sqlite3> <product schema (.sql)> <screenshot.png>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null; then
    echo "xvfb-run or xdotool is missing: skipped" >&2
    exit 77
fi
if [ "${1:-}" != --inside ]; then
    app=$1 sqlite=$2 schema=$3 shot=$4
    work=$(mktemp -d)
    holder=
    cleanup() {
        [ -n "$holder" ] && kill "$holder" 2>/dev/null
        rm -rf "$work"
    }
    trap cleanup EXIT
    db="$work/held product.s3db"
    "$sqlite" "$db" <"$schema"
    "$sqlite" "$db" <<'SQL'
INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (3, 'Liisa', 'Tamm');
INSERT INTO Users VALUES ('anna', 1);
INSERT INTO Locks VALUES (1, 'WS-1', 45000.25), (3, 'WS-3', 45000.5);
INSERT INTO LoggedUsers VALUES ('anna', 45000.75, 'PC-A');
SQL
    # The other program: takes the whole file and keeps it until told.
    mkfifo "$work/holder.in"
    "$sqlite" -batch "$db" <"$work/holder.in" >"$work/holder.out" 2>&1 &
    holder=$!
    exec 3>"$work/holder.in"
    echo "BEGIN EXCLUSIVE; SELECT 'held';" >&3
    for _ in $(seq 1 100); do
        grep -q held "$work/holder.out" && break
        sleep 0.1
    done
    grep -q held "$work/holder.out" || { echo "FAILED: the holder took no lock" >&2; exit 1; }
    mkdir "$work/fb"
    unset QT_QPA_PLATFORM
    xvfb-run -a -s "-screen 0 1024x768x24 -fbdir $work/fb" \
        "$0" --inside "$app" "$db" "$work/fb/Xvfb_screen0" "$shot"
    echo "COMMIT;" >&3
    exec 3>&-
    wait "$holder"
    holder=
    left=$("$sqlite" "$db" "SELECT count(*) FROM Locks;")
    if [ "$left" != 2 ]; then
        echo "FAILED: locks left: $left (expected 2)" >&2
        exit 1
    fi
    echo "end-to-end wait: passed (screenshot: $shot)"
    exit 0
fi

app=$2 db=$3 screen=$4 shot=$5
# The small windows titled as the program (the note, message boxes), newest last.
small_windows() {
    for w in $(xdotool search --onlyvisible --name '^ZEL Tarvo Unlocker$' 2>/dev/null); do
        width=$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
        if [ -n "$width" ] && [ "$width" -lt 600 ]; then echo "$w"; fi
    done
}
# Waits up to $2 tenths of a second until window $1 is no longer shown.
wait_gone() {
    for _ in $(seq 1 "$2"); do
        small_windows | grep -qx "$1" || return 0
        sleep 0.1
    done
    return 1
}
# Waits up to $1 tenths of a second for a small window; prints it.
wait_small_window() {
    for _ in $(seq 1 "$1"); do
        w=$(small_windows | tail -1)
        if [ -n "$w" ]; then echo "$w"; return 0; fi
        sleep 0.1
    done
    return 1
}
started=$(date +%s%N)
"$app" "$db" &
pid=$!
note=$(wait_small_window 100) || { echo "FAILED: no wait note" >&2; kill "$pid"; exit 1; }
after=$((($(date +%s%N) - started) / 1000000))
echo "the note appeared ${after} ms after the start"
if [ "$after" -gt 5000 ]; then
    echo "FAILED: the note took ${after} ms" >&2
    kill "$pid"
    exit 1
fi
sleep 2.2  # a few seconds counted on the note
python3 "$here/xwd_to_png.py" "$screen" "$shot"
# Cancel (Escape in the note): the open ends, both loads report the lock.
xdotool windowfocus --sync "$note"
xdotool key Escape
wait_gone "$note" 50 || { echo "FAILED: the note stayed after Cancel" >&2; kill "$pid"; exit 1; }
for box in 1 2; do
    w=$(wait_small_window 50) || { echo "FAILED: no failure box $box" >&2; kill "$pid"; exit 1; }
    xdotool windowfocus --sync "$w"
    sleep 0.2
    xdotool key Return
    wait_gone "$w" 50 || { echo "FAILED: failure box $box stayed after Return" >&2; kill "$pid"; exit 1; }
done
if [ -n "$(small_windows)" ]; then
    echo "FAILED: a window stayed after the failure boxes" >&2
    kill "$pid"
    exit 1
fi
kill -0 "$pid" || { echo "FAILED: the program ended after Cancel" >&2; exit 1; }
# A second wait (F5 reloads), then Exit while the note shows.
wid=$(xdotool search --onlyvisible --name '^ZEL Tarvo Unlocker$' | head -1)
xdotool windowfocus --sync "$wid"
xdotool key F5
wait_small_window 50 >/dev/null || { echo "FAILED: no note on reload" >&2; kill "$pid"; exit 1; }
pressed=$(date +%s%N)
xdotool mousemove --window "$wid" 562 492 click 1   # ExitButton
rc=0
for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "FAILED: Exit during the wait did not end the program" >&2
    kill "$pid"
    exit 1
fi
wait "$pid" || rc=$?
echo "the program ended $((($(date +%s%N) - pressed) / 1000000)) ms after Exit, status $rc"
[ "$rc" = 0 ] || { echo "FAILED: zel-unlocker exited with $rc" >&2; exit 1; }
