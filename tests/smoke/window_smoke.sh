#!/usr/bin/env bash
# Starts the real Kelvarro window in a fresh program folder (run under
# xvfb-run), answers the four folder reports, checks the folders and closes
# the window as a window manager would. Usage: window_smoke.sh <bin dir> <x_close_window>
set -euo pipefail
bin_dir=$1
close_window=$2
export QT_QPA_PLATFORM=xcb

work=$(mktemp -d)
trap '[ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
find "$bin_dir" -maxdepth 1 -type f -exec cp -p {} "$work/" \;

"$work/Kelvarro" >"$work/log.txt" 2>&1 &
pid=$!

wait_for_window() {  # name, seconds -> prints the window id
    local name=$1 deadline=$((SECONDS + $2)) id
    while [ $SECONDS -lt $deadline ]; do
        id=$(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -n 1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        kill -0 "$pid" 2>/dev/null || { echo "Kelvarro exited early" >&2; cat "$work/log.txt" >&2; return 1; }
        sleep 0.1
    done
    echo "no window named $name" >&2
    return 1
}

expected=(Graphic Music Compress Code)
for i in 0 1 2 3; do
    box=$(wait_for_window "報告" 20)
    # The folder is created only after its report is answered.
    [ ! -d "$work/${expected[$i]}" ] || { echo "${expected[$i]} created before its report" >&2; exit 1; }
    xdotool windowfocus --sync "$box" key Return
    for _ in $(seq 50); do [ -d "$work/${expected[$i]}" ] && break; sleep 0.1; done
    [ -d "$work/${expected[$i]}" ] || { echo "${expected[$i]} not created" >&2; exit 1; }
done

main=$(wait_for_window "Kelvarro Ver 0.70" 20)
if xdotool search --onlyvisible --name "^報告\$" >/dev/null 2>&1; then
    echo "a fifth report appeared" >&2
    exit 1
fi
"$close_window" "$main"
status=0
wait "$pid" || status=$?
pid=
if [ "$status" -ne 0 ]; then
    echo "Kelvarro exited with $status" >&2
    cat "$work/log.txt" >&2
    exit 1
fi
echo "window smoke test passed"
