#!/usr/bin/env bash
# Phone-sized photos through libimgctl.so beside the formats' own tools, two
# files at a time on each side (the batch job's two workers):
#   HEIC -> JPEG q75    beside heif-convert (libheif + libjpeg-turbo) and vips
#   JPEG -> WebP q80    beside cwebp -q 80
#   JPEG -> AVIF        beside avifenc at the same quantiser and speed
#   JPEG -> JPEG q75    beside the libjpeg-turbo floor djpeg | cjpeg, with the
#                       batch synced once at its end and with a sync per file
# and prints wall time, CPU time, peak memory (largest single process) and
# output size of each. ONLY=jpeg runs the JPEG -> JPEG rows alone.
#   COUNT=40 BUILD_DIR=build bench/images/run_today.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${COUNT:-40}
width=${WIDTH:-4032}
height=${HEIGHT:-3024}
build_dir=${BUILD_DIR:-build}
only=${ONLY:-}
driver=$build_dir/bench/bench_images
[ -x "$driver" ] || cmake --build "$build_dir" --target bench_images imgctl >/dev/null
for tool in heif-enc heif-convert vips cwebp avifenc djpeg cjpeg; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/imgbench-today.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "making $count JPEGs of ${width}x${height} and HEICs of them in $work"
"$driver" make "$work/jpeg" "$count" "$width" "$height"
mkdir -p "$work/heic"
if [ "$only" != jpeg ]; then
  ls "$work/jpeg" | sed 's/\.jpg$//' |
    xargs -P 2 -I{} heif-enc -q 75 "$work/jpeg/{}.jpg" -o "$work/heic/{}.heic" >/dev/null
fi
echo "input: JPEG $(du -sm "$work/jpeg" | cut -f1) MB, HEIC $(du -sm "$work/heic" | cut -f1) MB"

# Prints "<wall seconds> <cpu seconds> <peak MB>" from a /usr/bin/time -v log.
measure() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; wall = s }
              /(User|System) time \(seconds\)/ { cpu += $2 }
              /Maximum resident set size/ { peak = $2 / 1024 }
              END { printf "%.2f %.2f %.0f\n", wall, cpu, peak }' "$1"
}

fastest=""
# run <label> <output folder> <command...>: times the command, prints a row.
run() {
  local label=$1 out=$2
  shift 2
  rm -rf "$out"
  mkdir -p "$out"
  sync
  if [ "$1" = pairwise ]; then
    /usr/bin/time -v -o "$work/time.log" bash -c 'pairwise "$@"' pairwise "${@:2}" >/dev/null
  else
    /usr/bin/time -v -o "$work/time.log" "$@" >/dev/null
  fi
  local wall cpu peak size
  read -r wall cpu peak < <(measure "$work/time.log")
  size=$(du -sb "$out" | awk '{ printf "%.1f", $1 / 1048576 }')
  printf '%-28s %8s %8s %8s %10s\n' "$label" "$wall" "$cpu" "$peak" "$size"
  echo "$label $wall $size" >>"$work/rows"
}

# Each file through a command line, two at a time; {} is the input's stem.
pairwise() {
  local folder=$1 extension=$2 command=$3
  ls "$folder" | sed "s/\.$extension\$//" | xargs -P 2 -I{} sh -c "$command"
}
export -f pairwise

header() {
  printf '\n%s\n%-28s %8s %8s %8s %10s\n' "$1" tool "wall s" "cpu s" "peak MB" "output MB"
}

# ratio <ours label> <peer label>: time and size of ours over the peer's.
ratio() {
  awk -v a="$1" -v b="$2" '$1 == a { ta = $2; sa = $3 } $1 == b { tb = $2; sb = $3 }
    END { printf "  %s / %s: time %.2f, size %.2f\n", a, b, ta / tb, (sb > 0 ? sa / sb : 0) }' "$work/rows"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$only" != jpeg ]; then

header "HEIC -> JPEG quality 75"
run imgctl "$work/out" env QUALITY=75 "$driver" convert jpg "$work/out" 2 "$work"/heic/*.heic
run heif-convert "$work/out" pairwise "$work/heic" heic \
  "heif-convert -q 75 '$work/heic/{}.heic' '$work/out/{}.jpg' >/dev/null"
run vips "$work/out" pairwise "$work/heic" heic \
  "vips copy '$work/heic/{}.heic' '$work/out/{}.jpg[Q=75]'"
ratio imgctl heif-convert
ratio imgctl vips

header "JPEG -> WebP quality 80"
run imgctl-webp "$work/out" env QUALITY=80 "$driver" convert webp "$work/out" 2 "$work"/jpeg/*.jpg
run cwebp "$work/out" pairwise "$work/jpeg" jpg \
  "cwebp -quiet -q 80 '$work/jpeg/{}.jpg' -o '$work/out/{}.webp'"
ratio imgctl-webp cwebp

# Quality 60 is the quantiser 25 of 63 (libavif's own mapping), speed 8.
header "JPEG -> AVIF quality 60 (quantiser 25), speed 8, 4:2:0"
run imgctl-avif "$work/out" env QUALITY=60 "$driver" convert avif "$work/out" 2 "$work"/jpeg/*.jpg
run avifenc "$work/out" pairwise "$work/jpeg" jpg \
  "avifenc -s 8 -j 1 --min 25 --max 25 -y 420 '$work/jpeg/{}.jpg' '$work/out/{}.avif' >/dev/null"
ratio imgctl-avif avifenc
fi

header "JPEG -> JPEG quality 75 against the libjpeg-turbo floor"
run djpeg-cjpeg "$work/floor" pairwise "$work/jpeg" jpg \
  "djpeg '$work/jpeg/{}.jpg' | cjpeg -quality 75 >'$work/floor/{}.jpg'"
run imgctl-sync-once "$work/out" env SYNC=batch "$driver" convert jpg "$work/out" 2 "$work"/jpeg/*.jpg
same=0
for file in "$work"/floor/*.jpg; do
  cmp -s "$file" "$work/out/${file##*/}" && same=$((same + 1))
done
echo "  imgctl-sync-once files byte for byte the floor's: $same of $count"
run imgctl-sync-each "$work/out" env SYNC=each "$driver" convert jpg "$work/out" 2 "$work"/jpeg/*.jpg
ratio imgctl-sync-once djpeg-cjpeg
ratio imgctl-sync-each djpeg-cjpeg
