#!/usr/bin/env bash
# Player benchmark: libVexmur's decoder beside `mpg123 -t`, then CPU share and
# play/seek latency of the player.  Usage: bench/player/run.sh [build-dir] [minutes]
set -euo pipefail

build=${1:-build}
minutes=${2:-10}
bench="$build/bench/player/vexmur_bench"
[ -x "$bench" ] || { echo "build vexmur_bench first: cmake --build $build --target vexmur_bench" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mp3="$work/long.mp3"
echo "making a ${minutes}-minute 128 kbit/s stereo MP3..."
ffmpeg -hide_banner -loglevel error -f lavfi \
  -i "sine=frequency=440:sample_rate=44100:duration=$((minutes * 60))" \
  -f lavfi -i "anoisesrc=r=44100:a=0.1:d=$((minutes * 60))" \
  -filter_complex "[0][1]amerge=inputs=2" -c:a libmp3lame -b:a 128k "$mp3"

ffmpeg -hide_banner -loglevel error -i "$mp3" -c copy -write_xing 0 "$work/noxing.mp3"

echo
echo "== mpg123 -t (decode only, no output) =="
start=$(date +%s.%N)
mpg123 -q -t "$mp3"
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v len=$((minutes * 60)) \
  'BEGIN { printf "decode %8.2f s   = %.0fx real time\n", e - s, len / (e - s) }'

echo
echo "== libVexmur =="
SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} "$bench" "$mp3" 10 "$work/noxing.mp3"
