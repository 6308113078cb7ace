#!/usr/bin/env bash
# Decoding FLAC and Opus: libVexmur's decoder beside `ffmpeg -f null` and
# `flac -t` (FLAC) on the same file, time and peak memory of each.
# Usage: bench/player/formats.sh [build-dir] [minutes]
set -euo pipefail

build=${1:-build}
minutes=${2:-60}
bench="$build/bench/player/vexmur_decode_bench"
[ -x "$bench" ] || { echo "build vexmur_decode_bench first: cmake --build $build --target vexmur_decode_bench" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))

# Seconds and peak resident memory of a command, its output discarded.
measure() {
  local label=$1
  shift
  python3 - "$label" "$seconds" "$@" <<'PY'
import resource, subprocess, sys, time
label, length, command = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
start = time.monotonic()
subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
spent = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"{label:<12} {spent:8.2f} s  {length / spent:6.0f}x real time  peak {peak:6.1f} MiB")
PY
}

echo "making ${minutes} minutes of 44.1 kHz stereo music-like noise and tone..."
ffmpeg -hide_banner -loglevel error -f lavfi \
  -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
  -f lavfi -i "anoisesrc=r=44100:a=0.1:d=$seconds" \
  -filter_complex "[0][1]amerge=inputs=2" -c:a pcm_s16le "$work/long.wav"
flac -s -5 "$work/long.wav" -o "$work/long.flac"
opusenc --quiet --bitrate 128 "$work/long.wav" "$work/long.opus"
rm "$work/long.wav"

for file in long.flac long.opus; do
  echo
  echo "== $file ($(du -h "$work/$file" | cut -f1)) =="
  "$bench" "$work/$file"
  measure "ffmpeg" ffmpeg -nostdin -v error -i "$work/$file" -f null -
  if [ "$file" = long.flac ]; then
    measure "flac -t" flac -s -t "$work/$file"
  fi
done
