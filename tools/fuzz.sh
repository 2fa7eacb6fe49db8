#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (ASan + UBSan) and runs them.
#   bash tools/fuzz.sh               every target over its corpus plus 2,000 runs (CTest)
#   bash tools/fuzz.sh NAME SECONDS  one target (e.g. pe_image_fuzz) for that long
# New inputs go to build-fuzz/fuzz-found/NAME; add the ones that crashed to
# fuzz/corpus/NAME together with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--help" ]; then sed -n 2,6p "$0"; exit 0; fi
bash tools/install_deps.sh
build=${VELK_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DVELK_FUZZ=ON \
  -DVELK_BUILD_BENCH=OFF > /dev/null
cmake --build "$build" --target velk_fuzz_all -j"$(nproc)"
if [ $# -ge 1 ]; then
  name=$1
  seconds=${2:-600}
  mkdir -p "$build/fuzz-found/$name"
  "$build/bin/$name" -max_total_time="$seconds" -max_len=65536 \
    "$build/fuzz-found/$name" "fuzz/corpus/${name%_fuzz}"
else
  ctest --test-dir "$build" -R '^fuzz\.' --output-on-failure -j"$(nproc)" --timeout 900
fi
