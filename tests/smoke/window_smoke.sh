#!/usr/bin/env bash
# Starts the real Kelvarro window in a fresh program folder (run under
# xvfb-run), answers the four folder reports and checks the folders; then,
# with the keyboard alone, adds a file, locks it with a typed password and
# opens the locked file again; closes the window as a window manager would;
# walks a newcomer's way (a pasted plain path, Delete, a stopped job, the
# output folder opened through a stand-in file manager); and at last starts
# the window at 200 % scale, where it must fit the screen.
# Usage: window_smoke.sh <bin dir> <x_close_window>
set -euo pipefail
bin_dir=$1
close_window=$2
export QT_QPA_PLATFORM=xcb

work=$(mktemp -d)
trap '[ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; [ -n "${clip:-}" ] && kill "$clip" 2>/dev/null; rm -rf "$work"' EXIT
find "$bin_dir" -maxdepth 1 -type f -exec cp -p {} "$work/" \;
# Remembered settings stay in this run, and "open the folder" reaches a
# stand-in for the desktop's file manager that notes what it was asked.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/stand-in"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"$(dirname "$0")/opened.txt"\n' >"$work/stand-in/xdg-open"
chmod +x "$work/stand-in/xdg-open"
export PATH="$work/stand-in:$PATH"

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

# --- Keyboard only: add a file, lock it, open the locked file. ---
keys() { xdotool key --delay 60 "$@"; sleep 0.3; }
add_by_dialog() {  # path: Ctrl+O, the path typed, the main window focused again
    xdotool windowfocus --sync "$main"
    keys ctrl+o
    local dialog
    dialog=$(wait_for_window "ファイルを追加" 20)
    xdotool windowfocus --sync "$dialog"
    xdotool type --delay 30 "$1"
    keys Return
    # Without a window manager the focus does not return by itself.
    for _ in $(seq 50); do
        xdotool search --onlyvisible --name "^ファイルを追加\$" >/dev/null 2>&1 || break
        sleep 0.1
    done
    xdotool windowfocus --sync "$main"
}
mkdir -p "$work/in" "$work/out"
printf 'keyboard smoke contents\n' >"$work/in/memo.txt"
printf 'pasted, then removed\n' >"$work/in/drop.txt"
password=Kbd-pass-2468
add_by_dialog "$work/in/memo.txt"
# The work tree has the focus. A plain path pasted is added after memo.txt,
# and Delete takes it out again: memo.txt is the last node once more.
# xclip holds the clipboard in the foreground until it is ended.
printf '%s\n' "$work/in/drop.txt" >"$work/clip.txt"
xclip -quiet -selection clipboard -i "$work/clip.txt" >/dev/null 2>&1 &
clip=$!
# Pasting before xclip owns the clipboard would add nothing, and Delete would
# then take memo.txt out instead.
for _ in $(seq 200); do
    [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$work/in/drop.txt" ] && break
    sleep 0.1
done
[ "$(xclip -o -selection clipboard 2>/dev/null)" = "$work/in/drop.txt" ] ||
    { echo "xclip did not take the clipboard" >&2; exit 1; }
keys ctrl+v End Delete
kill "$clip" 2>/dev/null || true
wait "$clip" 2>/dev/null || true
clip=
# To the tool tabs, the encryption page, back to the tree, its last node
# (memo.txt), then the password boxes, past the output folder to the button.
keys Tab Tab Right Right Right
keys shift+Tab shift+Tab End
keys Tab Tab Tab Tab
xdotool type --delay 30 "$password"
keys Tab
xdotool type --delay 30 "$password"
keys Tab Tab Tab space
confirm=$(wait_for_window "確認" 20)
xdotool windowfocus --sync "$confirm" key Return
result=$(wait_for_window "結果" 60)
# The result offers the output folder: Alt+O opens it.
xdotool windowfocus --sync "$result" key alt+o
for _ in $(seq 50); do [ -s "$work/stand-in/opened.txt" ] && break; sleep 0.1; done
grep -qx "file://$work/Code" "$work/stand-in/opened.txt" ||
    { echo "the Code folder was not opened:" >&2; cat "$work/stand-in/opened.txt" >&2 || true; exit 1; }
[ ! -e "$work/Code/drop.exe" ] || { echo "the removed file was locked" >&2; exit 1; }
locked="$work/Code/memo.exe"
[ -x "$locked" ] || { echo "no locked file at $locked" >&2; ls -R "$work" >&2; exit 1; }
if grep -q "keyboard smoke contents" "$locked"; then
    echo "the locked file holds the plain text" >&2
    exit 1
fi
(cd "$work/out" && "$locked" >"$work/unlock.txt" 2>&1) &
unlock=$!
# The stub's password window, found by its toolkit's class: xdotool matches
# names against WM_NAME, which FLTK does not write in UTF-8.
ask=
for _ in $(seq 200); do
    ask=$(xdotool search --onlyvisible --class "^FLTK\$" 2>/dev/null | head -n 1 || true)
    [ -n "$ask" ] && break
    sleep 0.1
done
[ -n "$ask" ] || { echo "the locked file asked for no password" >&2; cat "$work/unlock.txt" >&2; exit 1; }
xdotool windowfocus --sync "$ask"
xdotool type --delay 30 "$password"
xdotool key Return
wait "$unlock" || true
cmp "$work/in/memo.txt" "$work/out/memo.txt" || { echo "the unlocked file differs" >&2; exit 1; }

"$close_window" "$main"
status=0
wait "$pid" || status=$?
pid=
if [ "$status" -ne 0 ]; then
    echo "Kelvarro exited with $status" >&2
    cat "$work/log.txt" >&2
    exit 1
fi

# --- A stopped job: archiving a large file, stopped with Esc, leaves nothing. ---
# Random bytes deflate slowly: the archive takes seconds even on many cores.
head -c 768M /dev/urandom >"$work/in/large.wav"
"$work/Kelvarro" >"$work/log3.txt" 2>&1 &
pid=$!
main=$(wait_for_window "Kelvarro Ver 0.70" 20)
add_by_dialog "$work/in/large.wav"
# From the tree to the tool tabs, the compress page, its choice, the two
# password boxes (left empty), the output folder and its button, to 出力処理.
keys Tab Tab Right Right
keys Tab Tab Tab Tab Tab Tab space
confirm=$(wait_for_window "確認" 20)
xdotool windowfocus --sync "$confirm" key Return
for _ in $(seq 50); do
    xdotool search --onlyvisible --name "^確認\$" >/dev/null 2>&1 || break
    sleep 0.1
done
xdotool windowfocus --sync "$main" key Escape
result=$(wait_for_window "結果" 60)
xdotool windowfocus --sync "$result" key Return
if ls "$work/Compress"/*.zip >/dev/null 2>&1 || [ -e "$work/Com.lst" ]; then
    echo "a stopped archive left files behind:" >&2
    ls -la "$work" "$work/Compress" >&2
    exit 1
fi
"$close_window" "$main"
wait "$pid" || { echo "Kelvarro exited with an error after the stop" >&2; cat "$work/log3.txt" >&2; exit 1; }
pid=
rm -f "$work/in/large.wav"

# --- At 200 % the window fits the screen: its right edge stays in reach. ---
QT_SCALE_FACTOR=2 "$work/Kelvarro" >"$work/log2.txt" 2>&1 &
pid=$!
main=$(wait_for_window "Kelvarro Ver 0.70" 20)
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$main")"
read -r screen_width screen_height < <(xdotool getdisplaygeometry)
if [ $((X + WIDTH)) -gt "$screen_width" ] || [ $((Y + HEIGHT)) -gt "$screen_height" ]; then
    echo "at 200 % the window (${WIDTH}x${HEIGHT}+$X+$Y) runs off the ${screen_width}x${screen_height} screen" >&2
    exit 1
fi
"$close_window" "$main"
wait "$pid" || { echo "Kelvarro at 200 % exited with an error" >&2; cat "$work/log2.txt" >&2; exit 1; }
pid=
echo "window smoke test passed"
