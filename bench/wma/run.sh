#!/usr/bin/env bash
# Builds the encoder libraries and the benchmark, then runs it.
#   bench/wma/run.sh [build dir] [wma_bench options]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja -DKELVARRO_BUILD_APP=OFF >/dev/null
cmake --build "$build" -j2 --target wma_bench
"$build/bench-bin/wma_bench" "$@"
