#!/bin/sh
# zel-unlocker where no display can be reached (DISPLAY unset, or naming no
# display): a clear message on standard error and exit status 1, never an
# abort with a core dump. A wrong command line is refused before any display
# is looked for: one line on standard error and exit status 2.
#   no_display.sh ZEL_UNLOCKER
program=$1
failed=0
for display in unset :97; do
    if [ "$display" = unset ]; then
        err=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" 2>&1 >/dev/null)
    else
        err=$(env -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb "$program" 2>&1 >/dev/null)
    fi
    status=$?
    if [ "$status" -ne 1 ]; then
        echo "DISPLAY $display: exit status $status, expected 1" >&2
        failed=1
    fi
    case "$err" in
        *"zel-unlocker: cannot show a window: no display could be reached"*) ;;
        *) echo "DISPLAY $display: no clear message on standard error:" >&2
           echo "$err" >&2
           failed=1 ;;
    esac
done
for args in "--frob" "one.s3db two.s3db" "--key-file"; do
    # shellcheck disable=SC2086 # the words of each case are meant to split
    err=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" $args 2>&1 >/dev/null)
    status=$?
    lines=$(printf '%s\n' "$err" | wc -l)
    if [ "$status" -ne 2 ] || [ "$lines" -ne 1 ]; then
        echo "'$args': exit status $status and $lines lines, expected 2 and 1: $err" >&2
        failed=1
    fi
    case "$err" in
        "zel-unlocker: "*"(usage: zel-unlocker [--key-file FILE] [DATABASE])") ;;
        *) echo "'$args': no usage line: $err" >&2
           failed=1 ;;
    esac
done
exit $failed
