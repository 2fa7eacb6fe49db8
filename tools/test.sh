#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test.
# Extra arguments go to cmake's configure step (e.g. -DVELK_SANITIZE=thread).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
build=${VELK_BUILD_DIR:-build}
# Read only by a ThreadSanitizer build (-DVELK_SANITIZE=thread).
export TSAN_OPTIONS="suppressions=$(pwd)/tools/tsan.supp ${TSAN_OPTIONS:-}"
cmake -S . -B "$build" -G Ninja "$@"
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
