#!/usr/bin/env bash
# Builds everything, then runs the sample game under the sandbox platform
# client: the handshake (command 100 in, 1000 out), one platform-state change
# (offline, event 2) and the exit notice that ends the game cleanly.
# Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
build=${VELK_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j"${VELK_JOBS:-$(nproc)}" >/dev/null
bin="$(pwd)/$build/bin"
if [[ ! -x "$bin/velk_sample_game" ]]; then
  echo "demo: velk_sample_game was not built (the SDK's logger has not joined yet)" >&2
  exit 1
fi
# A private pipe folder, so the demo never meets another program's pipes.
pipes=$(mktemp -d)
trap 'rm -rf "$pipes"' EXIT
chmod 700 "$pipes"
export VELK_PIPE_DIR="$pipes"
game_id=2100
echo "demo: platform client hosts pipe $((game_id + 1500000000)) and starts the sample game"
"$bin/velk_sandbox_platform" --pipe_id=$((game_id + 1500000000)) \
  --script=sandbox/sample_game/demo_script.json --timeout_ms=20000 \
  --launch_record=$game_id \
  --launch="$bin/velk_sample_game" -- --sample_game_id=$game_id
echo "demo: done"
