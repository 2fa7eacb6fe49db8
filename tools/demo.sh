#!/usr/bin/env bash
# Builds everything and runs the sample game against the sandbox through
# velk_sandbox_run: the handshake (command 100 in, 1000 out), the Begin
# heartbeat, Regular ones every second, the platform going offline and back,
# and the exit notice that ends the game with the End heartbeat. Prints the
# backend's lines for those heartbeats and fails when one of the three kinds,
# or every QoS record, never arrived, and when the game logged an ERROR line.
# The game also unlocks the one achievement the backend defines for it: the
# backend serves its StoreStats and the platform's journal shows the unlock
# notice (command 1008) with its JSON.
# The backend knows the player's friends from sandbox/sample_game/
# demo_friends.json: the game lists them with their names.
# A second run over the same user data folder reads back the cloud save the
# first one wrote; the demo prints the save's description document.
set -euo pipefail
usage() {
  cat <<'USAGE'
Usage: tools/demo.sh [cmake configure arguments...]
       tools/demo.sh --bin DIR   (no build: the programs in DIR, as CTest runs it)
       tools/demo.sh --help

Builds into $VELK_BUILD_DIR (default build) with $VELK_JOBS jobs (default:
all cores) what the run needs (the two libraries, the sandbox programs, the
sample game and its helpers; no tests or benchmarks), then runs
velk_sample_game under velk_sandbox_run. VELK_DEMO_KEEP=1
keeps the run's temporary folder.
USAGE
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
cd "$(dirname "$0")/.."
if [[ "${1:-}" == "--bin" ]]; then
  [[ -n "${2:-}" && -d "$2" ]] || { echo "demo: --bin needs a folder" >&2; exit 2; }
  bin=$(cd "$2" && pwd)
else
  bash tools/install_deps.sh
  build=${VELK_BUILD_DIR:-build}
  # The compiler cache's settings of tools/test.sh: entries keyed by paths
  # below the checkout and not by the compiler's working folder, so a second
  # clone's build hits the first one's.
  export CCACHE_BASEDIR="$(pwd)"
  export CCACHE_NOHASHDIR=1
  echo "demo: configuring and building in $build"
  cmake -S . -B "$build" -G Ninja "$@"
  # velk_sandbox_run itself is written by the configure step.
  cmake --build "$build" -j"${VELK_JOBS:-$(nproc)}" --target velk_api \
    velk_sdk_lumora_platform velk_sandbox_backend velk_sandbox_platform \
    velk_sample_game faultmail cross_api velk_crash_endpoint
  bin="$(pwd)/$build/bin"
fi
for program in velk_sample_game velk_sandbox_run; do
  if [[ ! -x "$bin/$program" ]]; then
    echo "demo: $program was not built" >&2
    exit 1
  fi
done

log=$(mktemp)
# The game's own log goes to a folder of this run, so that its lines can be
# checked: a clean run writes no ERROR line.
game_logs=$(mktemp -d)
user_data=$(mktemp -d)
second=$(mktemp)
trap 'rm -rf "$log" "$game_logs" "$user_data" "$second"' EXIT
game_id=2100
status=0
VELK_LOG_DIR="$game_logs" "$bin/velk_sandbox_run" --bin="$bin" --game-id=$game_id \
  --heartbeat-interval=1 --timeout-ms=20000 ${VELK_DEMO_KEEP:+--keep} \
  --script-template=sandbox/sample_game/demo_script.json.in \
  --user-data="$user_data" --achievement=first_steps \
  --friends-seed=sandbox/sample_game/demo_friends.json \
  "$bin/velk_sample_game" -- --sample_game_id=$game_id |
  tee "$log" || status=$?
if ((status != 0)); then
  echo "demo: the sample game's run failed ($status)" >&2
  exit 1
fi
echo "demo: heartbeats the sandbox backend served:"
grep '^\[backend\] served .* heartbeat ' "$log" || true
qos_posts=$(grep -c '^\[backend\] served POST / 200$' "$log" || true)
echo "demo: QoS records the sandbox backend received: $qos_posts"
missing=0
for kind in Begin Regular End; do
  if ! grep -q "^\[backend\] served POST /rpc/velk\.OnlineServer\.Heartbeat 200 heartbeat $kind$" \
    "$log"; then
    echo "demo: no $kind heartbeat reached the backend" >&2
    missing=1
  fi
done
echo "demo: the achievement the game unlocked:"
grep '^\[backend\] served POST /rpc/velk\.AchievementServer\.StoreStats ' "$log" || {
  echo "demo: no StoreStats reached the backend" >&2
  missing=1
}
grep '"cmd":1008' "$log" | grep '"achievement_json":' || {
  echo "demo: the platform saw no unlock notice (1008)" >&2
  missing=1
}
echo "demo: the friends the game listed:"
for friend in "1002: Mira" "1003: Tobin"; do
  grep "^\[sample_game\] friend $friend " "$log" || {
    echo "demo: the game did not list its friend $friend" >&2
    missing=1
  }
done
if ((qos_posts == 0)); then
  echo "demo: no QoS record reached the backend" >&2
  missing=1
fi
errors=$(grep -a -h '\]\[ERROR\]\[' "$game_logs"/*.log 2>/dev/null || true)
if [[ -n "$errors" ]]; then
  echo "demo: the game's log has ERROR lines:" >&2
  echo "$errors" >&2
  missing=1
elif ! ls "$game_logs"/*.log >/dev/null 2>&1; then
  echo "demo: the game wrote no log in $game_logs" >&2
  missing=1
fi
if ((missing)); then exit 1; fi

echo "demo: the second run reads the cloud save back"
"$bin/velk_sandbox_run" --bin="$bin" --game-id=$game_id --run-ms=1500 \
  --timeout-ms=20000 --user-data="$user_data" \
  --script-template=sandbox/sample_game/demo_script.json.in \
  "$bin/velk_sample_game" -- --sample_game_id=$game_id |
  tee "$second" || status=$?
if ((status != 0)); then
  echo "demo: the sample game's second run failed ($status)" >&2
  exit 1
fi
# The demo's platform names storage id 7001 for the player.
description="$user_data/cloud_storage/user_space/7001/formal/content/files_description.json"
echo "demo: files_description.json:"
cat "$description" 2>/dev/null || echo "demo: (no $description)"
if ! grep -q '^\[sample_game\] cloud save read back: runs 1$' "$second"; then
  echo "demo: the second run did not read the first run's cloud save" >&2
  exit 1
fi
echo "demo: done"
