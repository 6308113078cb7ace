#!/usr/bin/env bash
# The Debian package `cpack -G DEB` makes from a build tree: its name,
# version and architecture; Depends naming the package of every system
# library the program folder links (found by dpkg-shlibdeps); and its
# contents: the launcher, desktop entry, icon, AppStream data and every file
# of the program folder, owned by root with sane modes.
# Usage: deb_test.sh <cpack> <build dir> <version> <program folder below prefix>
set -euo pipefail
cpack=$1
build=$2
version=$3
program_dir=$4

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && "$cpack" -G DEB -B "$out") >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log" >&2; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb=$out/kelvarro_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(cd "$out" && ls ./*.deb 2>/dev/null)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kelvarro ] || fail "package name is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
[ "$(field Section)" = utils ] || fail "section is '$(field Section)'"
[ -n "$(field Description)" ] || fail "no description"
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb cannot read the control part"

# Depends: the package of every system library a program-folder binary
# needs, as dpkg-shlibdeps finds them; the folder's own libraries are none.
depends=$(field Depends | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g' | sort -u)
grep -qx libqt6widgets6 <<<"$depends" || fail "Depends lacks libqt6widgets6: $(field Depends)"
own=$(cd "$build/bin" && ls)
needed=$(for file in "$build/bin"/*; do
    readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
done | sort -u)
# Some libraries ship in a flavour package that dpkg-shlibdeps names through
# its plain name (libtag1v5 depends on libtag1v5-vanilla, which holds it).
pulled_in() {  # package -> true when a Depends entry depends on it directly
    local entry
    for entry in $depends; do
        dpkg-query -W -f='${Depends}\n' "$entry" 2>/dev/null | tr ',|' '\n\n' |
            sed 's/(.*//; s/[[:space:]]//g' | grep -qx "$1" && return 0
    done
    return 1
}
# Each system library's file, as the loader finds it and as dpkg may list it
# (with or without /usr), then one query for all of them.
declare -A file_of package_of
candidates=()
for soname in $needed; do
    grep -qx "$soname" <<<"$own" && continue
    path=$(ldconfig -p | awk -v lib="$soname" '$1 == lib && !found { print $NF; found = 1 }')
    [ -n "$path" ] || fail "$soname is not known to the dynamic loader"
    file_of[$soname]=$path
    candidates+=("$path" "${path#/usr}" "/usr$path" "$(readlink -f "$path")")
done
while IFS= read -r line; do
    [[ $line == *": /"* ]] || continue
    owners=${line%%: /*}
    package_of[/${line#*: /}]=${owners%%[:,]*}
done < <(dpkg-query -S "${candidates[@]}" 2>/dev/null || true)
for soname in "${!file_of[@]}"; do
    path=${file_of[$soname]}
    package=
    for form in "$path" "${path#/usr}" "/usr$path" "$(readlink -f "$path")"; do
        package=${package_of[$form]:-}
        [ -z "$package" ] || break
    done
    [ -n "$package" ] || fail "no Debian package holds $path"
    grep -qx "$package" <<<"$depends" || pulled_in "$package" ||
        fail "Depends lacks $package, which holds $soname: $(field Depends)"
done
grep -qx kelvarro <<<"$depends" && fail "the package depends on itself: $(field Depends)"

# Contents: owner, modes and every expected path.
listing=$(dpkg-deb -c "$deb")
awk '$2 != "root/root" { bad = 1; print } END { exit bad }' <<<"$listing" >&2 ||
    fail "entries not owned by root"
entry() {  # path -> its listing line
    awk -v p="./usr/$1" '$6 == p' <<<"$listing"
}
expect() {  # path, mode
    local line
    line=$(entry "$1")
    [ -n "$line" ] || fail "the package lacks /usr/$1"
    [ "$(awk '{ print $1 }' <<<"$line")" = "$2" ] || fail "/usr/$1 has mode $(awk '{ print $1 }' <<<"$line"), not $2"
}
launcher=$(entry bin/kelvarro)
[ -n "$launcher" ] || fail "the package lacks /usr/bin/kelvarro"
grep -q "^l.* ./usr/bin/kelvarro -> ../$program_dir/Kelvarro\$" <<<"$launcher" ||
    fail "the launcher is not a link to the program: $launcher"
grep -q "^l.* ./usr/bin/kelvarro-cli -> ../$program_dir/kelvarro-cli\$" <<<"$(entry bin/kelvarro-cli)" ||
    fail "the package lacks /usr/bin/kelvarro-cli linked to the command-line program"
expect share/applications/kelvarro.desktop -rw-r--r--
expect share/icons/hicolor/scalable/apps/kelvarro.svg -rw-r--r--
expect share/metainfo/org.kelvarro.kelvarro.metainfo.xml -rw-r--r--
# Programs executable; shared libraries not, as Debian has them.
for name in $own; do
    case $name in
        *.so) expect "$program_dir/$name" -rw-r--r-- ;;
        *) expect "$program_dir/$name" -rwxr-xr-x ;;
    esac
done
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { bad = 1; print } END { exit bad }' <<<"$listing" >&2 ||
    fail "folders with modes other than 755"
if grep -q '^d.* \./usr/local' <<<"$listing"; then
    fail "the package installs below /usr/local"
fi
echo "debian package test passed: $(basename "$deb"), Depends: $(field Depends)"
