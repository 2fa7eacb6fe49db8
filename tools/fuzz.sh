#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (ASan + UBSan) and runs them.
#   bash tools/fuzz.sh               every target over its corpus plus 2,000 runs (CTest)
#   bash tools/fuzz.sh NAME SECONDS  one target (e.g. pe_image_fuzz) for that long
#   VELK_JOBS=N sets the build's parallelism (default: all cores); an unknown
#   NAME is refused with the list of targets.
# New inputs go to build-fuzz/fuzz-found/NAME; add the ones that crashed to
# fuzz/corpus/NAME together with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--help" ]; then sed -n 2,8p "$0"; exit 0; fi
# fuzz/ also holds the replay driver, which is no target.
if [ $# -ge 1 ] && { [[ "$1" != *_fuzz ]] || [ ! -f "fuzz/$1.cc" ]; }; then
  echo "fuzz: no target $1; the targets are:" >&2
  (cd fuzz && ls -- *_fuzz.cc | sed 's/\.cc$//' | sed 's/^/  /') >&2
  exit 2
fi
bash tools/install_deps.sh
build=${VELK_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DVELK_FUZZ=ON \
  -DVELK_BUILD_BENCH=OFF > /dev/null
jobs=${VELK_JOBS:-$(nproc)}
if [ $# -ge 1 ]; then
  name=$1
  cmake --build "$build" --target "$name" -j"$jobs"
  seconds=${2:-600}
  mkdir -p "$build/fuzz-found/$name"
  # An undefined-behaviour report is a finding, as CTest's runs treat it.
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
  "$build/bin/$name" -max_total_time="$seconds" -max_len=65536 \
    "$build/fuzz-found/$name" "fuzz/corpus/${name%_fuzz}"
else
  cmake --build "$build" --target velk_fuzz_all -j"$jobs"
  ctest --test-dir "$build" -R '^fuzz\.' --output-on-failure -j"$jobs" --timeout 900
fi
