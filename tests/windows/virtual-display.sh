# Sourced by the scripts that drive a Windows program under Wine like a user:
# a virtual X display whose frame buffer is a file (its picture), and the
# steps on the main window that xdotool takes there.
#
#   zel_display_start FOLDER       starts Xvfb (frame buffer in FOLDER), sets
#                                  DISPLAY; fails when none can be started
#   zel_display_stop               ends it and gives DISPLAY back (safe to
#                                  call twice)
#   zel_display_shot PNG           saves the screen as a PNG picture
#   zel_main_window                the id of the visible main window, once it
#                                  shows (120 s at most); empty when it does not
#   zel_answer_key_dialog KEY      once the key dialog shows beside the main
#                                  window (120 s at most), types KEY into it and
#                                  presses Return; waits until it has closed
#   zel_remove_first_lock WID      ticks the first person lock of the open
#                                  database and presses "Remove selected"
#   zel_exit_window WID PID        presses "Exit" and waits for PID to end;
#                                  answers PID's exit status (1 when it hangs)
# Needs Xvfb and xdotool (zel_display_missing says which is missing).
zel_display_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
zel_display_folder=""
zel_display_pid=""
zel_display_before=${DISPLAY-}

zel_display_missing() {
    local tool
    for tool in Xvfb xdotool; do
        command -v "$tool" >/dev/null || { echo "$tool"; return 0; }
    done
    return 1
}

zel_display_start() {
    zel_display_folder=$1
    local n
    for n in $(seq 90 120); do
        [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1024x768x24 -fbdir "$zel_display_folder" -nolisten tcp >/dev/null 2>&1 &
        zel_display_pid=$!
        sleep 1
        if kill -0 "$zel_display_pid" 2>/dev/null; then
            export DISPLAY=":$n"
            # Windows' own platform plugin: the programs draw as on Windows.
            unset QT_QPA_PLATFORM
            return 0
        fi
        zel_display_pid=""
    done
    echo "no virtual display could be started" >&2
    return 1
}

zel_display_stop() {
    [ -z "$zel_display_pid" ] || kill "$zel_display_pid" 2>/dev/null || true
    zel_display_pid=""
    # The display the caller had (none: none).
    if [ -n "$zel_display_before" ]; then export DISPLAY=$zel_display_before; else unset DISPLAY; fi
}

zel_display_shot() {
    python3 "$zel_display_here/../Fmain/xwd_to_png.py" "$zel_display_folder/Xvfb_screen0" "$1"
}

zel_main_window() {
    timeout 120 xdotool search --sync --onlyvisible --name '^ZEL Tarvo Unlocker$' | head -1 || true
}

zel_visible_windows() {
    xdotool search --onlyvisible --name '^ZEL Tarvo Unlocker$' 2>/dev/null | wc -l
}

zel_answer_key_dialog() {
    local i
    for i in $(seq 240); do
        [ "$(zel_visible_windows)" -ge 2 ] && break
        sleep 0.5
    done
    [ "$(zel_visible_windows)" -ge 2 ] || { echo "no key dialog appeared" >&2; return 1; }
    sleep 1   # the dialog's field takes the focus as it shows
    xdotool type --delay 20 "$1"
    xdotool key Return
    for i in $(seq 240); do
        [ "$(zel_visible_windows)" -le 1 ] && return 0
        sleep 0.5
    done
    echo "the key dialog did not close" >&2
    return 1
}

# Points in the window's client area, from the form's layout.
zel_remove_first_lock() {
    xdotool mousemove --window "$1" 17 222 click 1   # the first row's check box
    sleep 0.5
    xdotool mousemove --window "$1" 57 453 click 1   # RemovePersonLocksBtn
    sleep 2
}

zel_exit_window() {
    local rc=0
    xdotool mousemove --window "$1" 562 492 click 1   # ExitButton
    if ! timeout 120 tail --pid="$2" -f /dev/null; then
        kill "$2" 2>/dev/null || true
        echo "the program did not end within 120 s of Exit" >&2
        return 1
    fi
    wait "$2" || rc=$?
    return "$rc"
}
