#!/usr/bin/env bash
# What `cmake --install` of a build tree gives a user, installed into a fresh
# prefix.
#   layout: the program folder holds exactly the build's program folder, byte
#     for byte, with search paths that work once installed; modes; the
#     launcher; a valid desktop entry, icon and AppStream data; nothing else.
#   run: the prefix made read-only, the installed program is started through
#     the launcher on PATH by another user with a fresh home, under Xvfb: its
#     four folder reports are answered and its window shows; its output
#     folders are then in that user's Kelvarro folder, a second start reports
#     nothing, and the prefix is unchanged. The installed image library
#     converts a file for that user. Needs root (to be another user); exits
#     77 (skipped) otherwise.
# Usage: install_test.sh layout <cmake> <build dir> <program folder below prefix>
#        install_test.sh run <cmake> <build dir> <program folder below prefix>
#                        <convert driver> <x_close_window>
set -euo pipefail
mode=$1
cmake=$2
build=$3
program_dir=$4
convert_driver=${5:-}
close_window=${6:-}
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if [ "$mode" = run ] && [ "$(id -u)" -ne 0 ]; then
    echo "not root: cannot start the program as another user; skipped"
    exit 77
fi

work=$(mktemp -d)
cleanup() {
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# Other users pass through to the prefix.
chmod 755 "$work"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
folder=$prefix/$program_dir

check_layout() {
    # Every file the window binds, and nothing but the build's program folder.
    local name
    for name in Kelvarro sfxstub libBrennix.so libimgctl.so libZIP32J.so libUNZIP32.so \
        libVexmur.so libwmaudsdk.so libDaskoro.so libZant.so; do
        [ -f "$folder/$name" ] || fail "$name is not installed in $folder"
    done
    local built installed
    built=$(cd "$build/bin" && find . -maxdepth 1 ! -type d -printf '%P\n' | sort)
    installed=$(cd "$folder" && find . ! -type d -printf '%P\n' | sort)
    [ "$built" = "$installed" ] ||
        fail "installed program folder differs from $build/bin:$(diff <(echo "$built") <(echo "$installed") | sed 's/^/ /')"
    for name in $built; do
        cmp -s "$build/bin/$name" "$folder/$name" || fail "$name differs from the built file"
    done

    # Nothing else is installed: no test build, no header.
    local expected all
    expected=$( (
        echo bin/kelvarro
        echo bin/kelvarro-cli
        echo share/applications/kelvarro.desktop
        echo share/icons/hicolor/scalable/apps/kelvarro.svg
        echo share/metainfo/org.kelvarro.kelvarro.metainfo.xml
        for name in $built; do echo "$program_dir/$name"; done
    ) | sort)
    all=$(cd "$prefix" && find . ! -type d -printf '%P\n' | sort)
    [ "$all" = "$expected" ] ||
        fail "unexpected installed files:$(diff <(echo "$expected") <(echo "$all") | sed 's/^/ /')"

    # Modes: folders and programs 755; shared libraries (as Debian has them)
    # and data 644.
    local path mode_bits
    while IFS= read -r path; do
        mode_bits=$(stat -c %a "$path")
        if [ -L "$path" ]; then
            continue
        elif [ -d "$path" ] || { [[ $path == "$folder"/* ]] && [[ $path != *.so ]]; }; then
            [ "$mode_bits" = 755 ] || fail "$path has mode $mode_bits, not 755"
        else
            [ "$mode_bits" = 644 ] || fail "$path has mode $mode_bits, not 644"
        fi
    done < <(find "$prefix")

    # Search paths: the libraries' own folder only, so the installed copy finds
    # its libraries beside itself and nothing in the build tree; the stub
    # none, as it runs from wherever a locked file lies. Every needed library
    # resolves without help from the environment.
    local dynamic paths
    for name in $built; do
        dynamic=$(readelf -d "$folder/$name")
        paths=$(echo "$dynamic" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
        if [ "$name" = sfxstub ]; then
            [ -z "$paths" ] || fail "sfxstub has a library search path: $paths"
        else
            [ "$paths" = '$ORIGIN' ] || fail "$name has the search path '$paths', not \$ORIGIN"
        fi
        if env -i ldd "$folder/$name" | grep -q 'not found'; then
            env -i ldd "$folder/$name" | grep 'not found' >&2
            fail "$name needs a library that is not found once installed"
        fi
    done

    # The launcher: a relative link to the program, so a staged or moved tree
    # keeps it.
    local launcher=$prefix/bin/kelvarro target
    [ -L "$launcher" ] || fail "$launcher is not a link"
    target=$(readlink "$launcher")
    [[ $target != /* ]] || fail "the launcher points to the absolute path $target"
    [ "$(readlink -f "$launcher")" = "$(readlink -f "$folder/Kelvarro")" ] ||
        fail "the launcher points to $target, not to the program"

    # The desktop entry starts the launcher's command and names the icon; the
    # AppStream data is valid and points to both.
    local desktop=$prefix/share/applications/kelvarro.desktop
    local metainfo=$prefix/share/metainfo/org.kelvarro.kelvarro.metainfo.xml
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
    grep -qx 'Exec=kelvarro' "$desktop" || fail "the desktop entry does not start kelvarro"
    grep -qx 'Icon=kelvarro' "$desktop" || fail "the desktop entry does not name the kelvarro icon"
    appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
        { cat "$work/appstream.log" >&2; fail "appstreamcli rejects $metainfo"; }
    grep -q '<id>org.kelvarro.kelvarro</id>' "$metainfo" || fail "the AppStream id differs from its file name"
    grep -q '<launchable type="desktop-id">kelvarro.desktop</launchable>' "$metainfo" ||
        fail "the AppStream data does not launch kelvarro.desktop"
    grep -q '<binary>kelvarro</binary>' "$metainfo" || fail "the AppStream data does not provide kelvarro"
    echo "install layout test passed"
}

snapshot() {  # every entry of the prefix with its type, mode, size, time and link
    (cd "$prefix" && find . -printf '%p %y %m %s %T@ %l\n' | sort)
}

# Runs a command as the throwaway user with a clean environment.
as_user() {
    local home=$1
    shift
    setpriv --reuid="$user_id" --regid="$group_id" --clear-groups -- \
        env -i HOME="$home" PATH="$prefix/bin:/usr/local/bin:/usr/bin:/bin" LANG=C.UTF-8 \
        TMPDIR="$home/tmp" XDG_RUNTIME_DIR="$home/run" SDL_AUDIODRIVER=dummy \
        ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
        ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
        "$@"
}

check_run() {
    user_id=$(id -u nobody)
    group_id=$(id -g nobody)
    # The helpers go where the user can read them.
    cp "$convert_driver" "$work/installed_convert"
    cp "$close_window" "$work/x_close_window"
    cp "$here/start_installed.sh" "$work/start_installed.sh"
    chmod 755 "$work/installed_convert" "$work/x_close_window" "$work/start_installed.sh"
    chmod -R a-w "$prefix"
    # The X socket folder, as the system makes it; the user's X server cannot.
    [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
    local before
    before=$(snapshot)

    # A home without a documents folder gets ~/Kelvarro; one with
    # ~/Documents gets ~/Documents/Kelvarro.
    local kind home root name
    for kind in home documents; do
        home=$work/home-$kind
        mkdir -p "$home/tmp"
        mkdir -m 700 "$home/run"
        root=$home/Kelvarro
        if [ "$kind" = documents ]; then
            mkdir "$home/Documents"
            root=$home/Documents/Kelvarro
        fi
        chown -R "$user_id:$group_id" "$home"

        as_user "$home" "$work/start_installed.sh" "$home/tmp" "$work/x_close_window" ||
            fail "the installed program did not start for a user ($kind)"
        for name in Graphic Music Compress Code; do
            [ -d "$root/$name" ] || fail "$root/$name was not created ($kind)"
            [ "$(stat -c %u "$root/$name")" = "$user_id" ] || fail "$root/$name is not the user's"
        done
        if [ "$kind" = documents ] && [ -e "$home/Kelvarro" ]; then
            fail "output folders in the home folder although it has a documents folder"
        fi
    done

    # The installed image library, bound by absolute path as the window binds
    # it, converts an ImageMagick BMP into the user's folder without a change.
    home=$work/home-home
    convert -size 7x5 gradient:red-blue "BMP3:$work/in.bmp"
    chmod 644 "$work/in.bmp"
    as_user "$home" timeout 120 "$work/installed_convert" "$folder" "$work/in.bmp" \
        "$home/Kelvarro/Graphic/out.png" || fail "the installed image library did not convert"
    [ "$(identify -format '%m %w %h' "$home/Kelvarro/Graphic/out.png")" = "PNG 7 5" ] ||
        fail "the converted file is not a 7x5 PNG"
    [ "$(compare -metric AE "$work/in.bmp" "$home/Kelvarro/Graphic/out.png" null: 2>&1)" = 0 ] ||
        fail "the converted image's pixels differ"

    [ "$before" = "$(snapshot)" ] ||
        fail "the prefix changed:$(diff <(echo "$before") <(snapshot) | sed 's/^/ /')"
    echo "installed run test passed"
}

case $mode in
    layout) check_layout ;;
    run) check_run ;;
    *) fail "unknown mode $mode" ;;
esac
