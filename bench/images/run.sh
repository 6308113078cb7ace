#!/usr/bin/env bash
# Converts a batch of photo-like 12-megapixel JPEGs to PNG, to JPEG quality 75
# and to BMP with libimgctl.so (two workers, as the GUI may use) and with
# ImageMagick's mogrify, and prints wall time, peak memory and output size.
#   COUNT=40 FORMATS="png jpg bmp" BUILD_DIR=build bench/images/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${COUNT:-40}
width=${WIDTH:-4000}
height=${HEIGHT:-3000}
threads=${THREADS:-2}
build_dir=${BUILD_DIR:-build}
driver=$build_dir/bench/bench_images
[ -x "$driver" ] || cmake --build "$build_dir" --target bench_images imgctl >/dev/null
command -v mogrify >/dev/null || { echo "ImageMagick (mogrify) is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/imgbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "making $count JPEGs of ${width}x${height} in $work"
"$driver" make "$work/in" "$count" "$width" "$height"
inputs=("$work"/in/*.jpg)
echo "input: $(du -sm "$work/in" | cut -f1) MB"

# Prints "<wall seconds> <cpu seconds> <peak MB>" from a /usr/bin/time -v log.
measure() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; wall = s }
              /(User|System) time \(seconds\)/ { cpu += $2 }
              /Maximum resident set size/ { peak = $2 / 1024 }
              END { printf "%.2f %.2f %.0f\n", wall, cpu, peak }' "$1"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '\n%-6s %-12s %10s %10s %10s %10s\n' format tool "wall s" "cpu s" "peak MB" "output MB"
for format in ${FORMATS:-png jpg bmp}; do
  options=()
  [ "$format" = jpg ] && options=(-quality 75)
  sync
  /usr/bin/time -v -o "$work/ours.log" "$driver" convert "$format" "$work/ours-$format" "$threads" "${inputs[@]}" >/dev/null
  sync
  mkdir -p "$work/im-$format"
  /usr/bin/time -v -o "$work/im.log" mogrify -path "$work/im-$format" -format "$format" "${options[@]}" "${inputs[@]}"
  read -r ours_wall ours_cpu ours_peak < <(measure "$work/ours.log")
  read -r im_wall im_cpu im_peak < <(measure "$work/im.log")
  ours_size=$(du -sm "$work/ours-$format" | cut -f1)
  im_size=$(du -sm "$work/im-$format" | cut -f1)
  printf '%-6s %-12s %10s %10s %10s %10s\n' "$format" imgctl "$ours_wall" "$ours_cpu" "$ours_peak" "$ours_size"
  printf '%-6s %-12s %10s %10s %10s %10s\n' "$format" ImageMagick "$im_wall" "$im_cpu" "$im_peak" "$im_size"
  awk -v a="$ours_wall" -v b="$im_wall" -v c="$ours_size" -v d="$im_size" \
    'BEGIN { printf "%-6s time ratio %.2f (goal <= 0.50), size ratio %.2f\n", "", a / b, (d > 0 ? c / d : 0) }'
  rm -rf "$work/ours-$format" "$work/im-$format"
done
