#!/usr/bin/env bash
# Run by install_test.sh as its throwaway user: starts a private X server,
# then `kelvarro` from PATH twice. The first start answers each of the four
# output-folder reports with Enter; its window must then show. The second
# start shows its window without any report. Each window is closed as a
# window manager would and must exit cleanly; an error box fails.
# Usage: start_installed.sh <log folder> <x_close_window>
set -euo pipefail
logs=$1
close_window=$2
export QT_QPA_PLATFORM=xcb

# -displayfd lets the server pick a free display: no race with other X tests.
coproc xvfb { exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>"$logs/xvfb.log"; }
xvfb_pid=$xvfb_PID
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$xvfb_pid" 2>/dev/null; wait' EXIT
display=
read -r -t 60 -u "${xvfb[0]}" display || true
[ -n "$display" ] || { echo "Xvfb did not start" >&2; cat "$logs/xvfb.log" >&2; exit 1; }
export DISPLAY=:$display

give_up() {
    echo "$1; kelvarro's output:" >&2
    cat "$logs/out.txt" "$logs/err.txt" >&2
    exit 1
}

visible() {  # title -> the first visible window's id, if any
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true
}

# Waits for a window titled $1 and prints its id; fails on an error box, on
# a report unless $2 is "report", or when the program exits.
wait_for() {
    local title=$1 allowed=${2:-} id deadline=$((SECONDS + 60))
    while :; do
        id=$(visible "$title")
        [ -z "$id" ] || { echo "$id"; return 0; }
        [ $SECONDS -lt $deadline ] || give_up "no window titled $title"
        kill -0 "$pid" 2>/dev/null || give_up "kelvarro exited early"
        [ -z "$(visible エラー)" ] || give_up "an error box appeared"
        [ "$allowed" = report ] || [ -z "$(visible 報告)" ] || give_up "an unexpected report appeared"
        sleep 0.1
    done
}

close_and_wait() {  # window id
    "$close_window" "$1"
    local deadline=$((SECONDS + 60)) status=0
    while kill -0 "$pid" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || give_up "the closed window did not exit"
        sleep 0.1
    done
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq 0 ] || give_up "kelvarro exited with $status"
}

title='Kelvarro Ver [0-9.]*'

kelvarro >"$logs/out.txt" 2>"$logs/err.txt" &
pid=$!
# One report at a time: each is answered, and gone, before the next.
for i in 1 2 3 4; do
    box=$(wait_for 報告 report)
    xdotool windowfocus --sync "$box" key Return
    deadline=$((SECONDS + 60))
    while xdotool search --onlyvisible --name '^報告$' 2>/dev/null | grep -qx "$box"; do
        [ $SECONDS -lt $deadline ] || give_up "report $i stayed open"
        sleep 0.1
    done
done
window=$(wait_for "$title")
close_and_wait "$window"

kelvarro >"$logs/out.txt" 2>"$logs/err.txt" &
pid=$!
window=$(wait_for "$title")
close_and_wait "$window"
