#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a game of its own out of
# the tree against it, once with find_package(velk) and once with pkg-config;
# runs both against the sandbox through the installed velk_sandbox_run, and
# builds the programs of docs/examples the same way and runs each as its
# page shows, failing on any ERROR line of its text log. Then
# configures a parent project that adds the source tree as a subdirectory,
# library-only and with GoogleTest and Google Benchmark out of reach.
#
#   [VELK_PACKAGE_NETWORK_STAGE=STAGE] package_test.sh BUILD_DIR EXAMPLE_GAME_DIR [SANITIZER]
#
# With a network STAGE it builds the two-player game of package/network_game
# against the installed prefix instead and runs it under the installed
# velk_sandbox_run --players 2 (see network_stage below): "direct" or
# "relay" (VELK_NETWORK_RUNS runs, 3 by default, then one of the other order
# of first sends and one where the reader pauses), or "loss" (the loss
# table).
set -euo pipefail
build=$1
example=$2
network=${VELK_PACKAGE_NETWORK_STAGE:-}
source "$(dirname "$0")/sanitize_link.sh" "${3:-}"
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

step() { echo "package_test: $*"; }

step "install into $prefix"
# The install writes into the prefix only, never into the build folder (which
# a CI cache or a packager may keep read-only).
touch "$work/before_install"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
written=$(find "$build/docs" -newer "$work/before_install" -not -type d -print -quit)
[[ -z "$written" ]] ||
  { echo "cmake --install wrote into the build folder: $written" >&2; exit 1; }
pc_file=$(find "$prefix" -name velk.pc)
[[ -n "$pc_file" ]] || { echo "no velk.pc installed" >&2; exit 1; }
# The guides, and the reference where doxygen is there to build it.
for doc in share/doc/velk/README.md share/doc/velk/docs/getting-started.md \
  share/doc/velk/docs/services/network.md share/doc/velk/docs/examples/CMakeLists.txt; do
  [[ -f "$prefix/$doc" ]] || { echo "not installed: $doc" >&2; exit 1; }
done
if command -v doxygen >/dev/null; then
  [[ -f "$prefix/share/doc/velk/reference/index.html" ]] ||
    { echo "the reference is not installed under share/doc/velk/reference" >&2; exit 1; }
fi

# --- The two-player network game (NETWORK_STAGE) ---
# The launch record of a game id is one per user on the machine, and the
# first platform client of any run to end removes it: the network runs use
# game ids no other test uses, each concurrent run one of its own.
# One run of the game: both players' lines in $1, its game id $2 (seeded
# with a zone and a room for the two), the run's options after them, then
# "--" and the game's.
two_players_run() {
  local log=$1 game_id=$2 seed=$work/seed.$2.json
  shift 2
  [[ -f "$seed" ]] || cat >"$seed" <<JSON
{"zones": [{"game_id": $game_id, "zones": [{"zone_id": 1, "name": "Arena"}]}],
 "rooms": [{"game_id": $game_id, "zone_id": 1, "owner": 1002,
            "max_members": 4, "name": "Duel"}]}
JSON
  local game_args=()
  local args=()
  while (($# > 0)); do
    if [[ $1 == -- ]]; then
      shift
      game_args=("$@")
      break
    fi
    args+=("$1")
    shift
  done
  "$prefix/bin/velk_sandbox_run" --players=2 --game-id="$game_id" \
    --seed="$seed" --run-ms=120000 --timeout-ms=150000 "${args[@]}" -- \
    --game-id="$game_id" ${game_args[@]+"${game_args[@]}"} >"$log" 2>&1
}
# Both players passed every check of theirs.
two_players_passed() {
  local log=$1 player
  for player in 1 2; do
    grep -q "^\[player $player\] two_players: all checks passed" "$log" ||
      return 1
  done
}
network_stage() {
  local game=$work/two_players/two_players runs=${VELK_NETWORK_RUNS:-3}
  step "build package/network_game with find_package(velk)"
  cmake -S "$source_dir/package/network_game" -B "$work/two_players" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXE_LINKER_FLAGS="$sanitize_link" \
    >"$work/cmake_two_players.log" ||
    { cat "$work/cmake_two_players.log" >&2; exit 1; }
  cmake --build "$work/two_players" >"$work/build_two_players.log" 2>&1 ||
    { cat "$work/build_two_players.log" >&2; exit 1; }
  case "$1" in
    direct | relay)
      # Both players sending first in every run but the last two: in the
      # one before the last player 2 waits for player 1's first package; in
      # the last the reader pauses. There player 2 may keep only the least
      # of unread packages (the bound of its environment, which the script
      # that starts it sets) and reads nothing for 2 s after its accept,
      # while player 1's 12 MB of reliable packages come: more than the
      # pair's 8 MiB of held sends, so player 1 meets the back-pressure too.
      local run failed=0 order player_game game_id=2301 total=$((runs + 2))
      [[ $1 == relay ]] && game_id=2302
      local paused=$work/two_players_paused
      cat >"$paused" <<SH
#!/usr/bin/env bash
if [[ \${VELK_SANDBOX_PLAYER:-} == 2 ]]; then
  export VELK_NETWORK_MAX_QUEUED_BYTES=1228800
fi
exec "$game" "\$@"
SH
      chmod +x "$paused"
      for ((run = 1; run <= total; ++run)); do
        order=()
        player_game=$game
        if ((run == total)); then
          order=(-- --pause-ms=2000 --reliable=1200 --reliable-bytes=10000 --big=0
            --no-room)
          player_game=$paused
        elif ((run == total - 1)); then
          order=(-- --one-first)
        fi
        step "$1 path, run $run of $total${order[1]:+ (${order[*]:1})}"
        if ! two_players_run "$work/run.$run.log" "$game_id" --network="$1" \
          "$player_game" ${order[@]+"${order[@]}"} ||
          ! two_players_passed "$work/run.$run.log"; then
          grep -E 'two_players:|velk_sandbox_run:' "$work/run.$run.log" >&2
          echo "package_test: the $1 run $run failed" >&2
          failed=$((failed + 1))
        fi
      done
      runs=$total
      ((failed == 0)) || { echo "package_test: $failed of $runs $1 runs failed" >&2; exit 1; }
      ;;
    loss)
      # Between the players the channel relay (direct path) or the relay
      # server node (relay path) loses or corrupts the game's data with the
      # lossy link's seeded fates, both players sending first: every
      # reliable package arrives once and in order, or the session fails
      # with 16002.
      local row path kind seed rows=() failed=0 pids=() label
      for row in direct:--link-loss=10 direct:--link-loss=30 \
        direct:--link-corrupt=10 direct:--link-corrupt=30 \
        relay:--link-loss=10 relay:--link-loss=30; do
        path=${row%%:*}
        kind=${row#*:}
        for seed in $(seq 1 12); do
          label="$path.${kind#--link-}.seed$seed"
          rows+=("$label")
          two_players_run "$work/loss.$label.log" "$((2311 + ${#pids[@]}))" \
            --network="$path" "$kind" \
            --link-seed="$seed" "$game" -- --reliable=150 --big=0 --no-room \
            --no-quit --may-fail --deadline-ms=60000 &
          pids+=($!)
          # Four runs at once: eight games and their stand-ins.
          if ((${#pids[@]} == 4)); then
            wait "${pids[@]}" || true
            pids=()
          fi
        done
      done
      ((${#pids[@]} == 0)) || wait "${pids[@]}" || true
      for label in "${rows[@]}"; do
        local log="$work/loss.$label.log" verdict=delivered
        if (($(grep -c 'two_players: check reliable ok' "$log") < 2)); then
          verdict=FAILED
          failed=$((failed + 1))
        elif (($(grep -c 'two_players: after .* reliable 150/150' "$log") < 2)); then
          # The check passed short of all 150: the session failed and said so.
          verdict="16002 raised"
        fi
        printf 'package_test: loss table %-26s %s\n' "$label" "$verdict"
        # A failed run's own lines, the backend's left out.
        [[ $verdict == FAILED ]] && grep -v '^\[backend\]' "$log" | tail -n 40 >&2
      done
      ((failed == 0)) || { echo "package_test: $failed of ${#rows[@]} loss runs failed" >&2; exit 1; }
      ;;
    *) echo "package_test: unknown network stage $1" >&2; exit 2 ;;
  esac
  step "done"
}
if [[ -n "$network" ]]; then
  network_stage "$network"
  exit 0
fi
# --- end of the network stage ---

step "build with find_package(velk)"
cmake -S "$example" -B "$work/with_cmake" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXE_LINKER_FLAGS="$sanitize_link" \
  >"$work/cmake_game.log" ||
  { cat "$work/cmake_game.log" >&2; exit 1; }
cmake --build "$work/with_cmake"

step "build docs/examples with find_package(velk)"
cmake -S "$source_dir/docs/examples" -B "$work/docs_examples" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXE_LINKER_FLAGS="$sanitize_link" \
  >"$work/cmake_examples.log" ||
  { cat "$work/cmake_examples.log" >&2; exit 1; }
cmake --build "$work/docs_examples"

# Each example runs as its page in docs/services shows it: the sample seed,
# game 2100, the options of its row, and the game's own arguments after " -- ".
# A clean run logs no ERROR line: a line at that level is one a developer must
# act on. The two-player rows log each player to a folder of its own; their
# reliable transport writes three lines at ERROR level by design, a game
# that captured its voice writes one more when VelkFinalize stops the capture
# device that already stopped, and an exit during the server-time query two
# (docs/troubleshooting.md): the only ones allowed.
sample_seed=$prefix/share/velk/sample_seed.json
voice_wav=$source_dir/sdk/modules/velk_sdk_game/voice/testdata/voice_11025_mono.wav
allowed_errors='\[RTRANSV1\](New connection, obj=|delete connection, obj=|Connection::OnGotRttTest, conn=[^,]*, rtt=[0-9]+ms$)'
allowed_errors+='|\[VelkVoiceCapture\]Stop Capture failed\{\(SUCCEEDED\(hr\)\) = 0\}\{\(hr\) = 0\}$'
# On a loaded machine the library's first query of the server time may still
# run when the example exits after its 2.5 s; the exit cancels it, with the
# two lines docs/troubleshooting.md calls harmless.
allowed_errors+='|\[VelkHttpClient\]PerformGetRequest, curl perform failed, error_code = \[0\], error_string = \[Operation was aborted by an application callback\], error_buf = \[Callback aborted\]$'
allowed_errors+='|\[VelkUtils\]DoQueryServerTime, error code = \[0\]$'
# A room left that was joined without voice, and the members' refresh that
# the other player's leave set off, answered after the room ended
# (room_match, both players leaving at once).
allowed_errors+='|\[Room\]DoLeaveRoom, voice_channel_ is NULL$'
allowed_errors+='|\[Room\]DoOnlyGetRoomMembers, req: .* room_id: [0-9]+, rsp: result: 2040011$'
# utilities (10,000 image reads) and screenshot_publish (an upload to the
# object store) wait for their answers, which in a sanitizer build on a
# loaded machine took longer than the 2.5 s of the others: the platform's
# exit came first and cancelled them. Both exit as soon as the answers are
# in.
example_runs=(
  "getting_started"
  "leaderboard_upload"
  "cloud_save"
  "room_create"
  "achievement_unlock"
  "stats_store"
  "assets_inventory"
  "browser_window"
  "dlc_list"
  "game_server_list"
  "http_get"
  "purchase_catalogue"
  "screenshot_publish --object-store --run-ms=15000"
  "small_objects"
  "space_works_subscribed"
  "utilities --run-ms=15000"
  "voice_channel"
  "voice_channel --voice --run-ms=4000"
  "voice_channel --players=2 --voice --run-ms=6000"
  "voice_team --players=2 --voice --run-ms=8000"
  "voice_team --capture-wav=$voice_wav --run-ms=15000 -- --capture $work/voice_team.pcm"
  "network_peer --players=2 --network=direct --run-ms=8000"
  "room_match --players=2 --network=direct --run-ms=20000"
  "c_game"
)
run=0
for row in "${example_runs[@]}"; do
  read -r name options <<<"$row"
  step "run docs/examples/$name${options:+ $options}"
  game_options=
  if [[ $options == *" -- "* ]]; then
    game_options=${options#* -- }
    options=${options%% -- *}
  fi
  # An example may have several rows: each run its own folder and files.
  run=$((run + 1))
  logs=$work/logs_$run.$name
  mkdir "$logs"
  # shellcheck disable=SC2086
  VELK_LOG_DIR=$logs "$prefix/bin/velk_sandbox_run" --game-id 2100 \
    --seed "$sample_seed" --run-ms=2500 --timeout-ms 30000 $options \
    "$work/docs_examples/$name" ${game_options:+-- $game_options} \
    >"$work/run_$run.$name.log" 2>&1 ||
    { cat "$work/run_$run.$name.log" >&2; echo "$name did not exit with 0" >&2; exit 1; }
  # The match of the room's two members went both ways.
  if [[ $name == room_match ]] &&
    (($(grep -c "room_match: sent 5 moves, got 5 from 100[12]" "$work/run_$run.$name.log") != 2)); then
    cat "$work/run_$run.$name.log" >&2
    echo "room_match: the two players of the room did not play their match" >&2
    exit 1
  fi
  player_dirs=("$logs")
  [[ $options == *--players=2* ]] && player_dirs=("$logs/player1" "$logs/player2")
  text_logs=()
  for dir in "${player_dirs[@]}"; do
    found=("$dir"/velk.*.log)
    [[ -f "${found[0]}" ]] ||
      { ls -laR "$logs" >&2; echo "$name wrote no text log in $dir" >&2; exit 1; }
    text_logs+=("${found[@]}")
  done
  if grep -a -n -F "[ERROR]" "${text_logs[@]}" | grep -a -v -E "$allowed_errors" \
    >"$work/errors_$run.$name.txt"; then
    cat "$work/errors_$run.$name.txt" >&2
    echo "$name: a clean run logged ERROR lines (above)" >&2
    exit 1
  fi
done

step "build with pkg-config"
export PKG_CONFIG_PATH=$(dirname "$pc_file")
mkdir "$work/with_pkg_config"
# pkg-config's flags alone: the game starts from its build folder.
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Wextra "$example/my_game.cc" \
  $(pkg-config --cflags --libs velk) $sanitize_link \
  -o "$work/with_pkg_config/my_game"

step "the shipping layout of getting-started.md: the game and lib/ in one folder"
ship=$work/shipped
mkdir "$ship"
libdir=$(pkg-config --variable=libdir velk)
# shellcheck disable=SC2046,SC2016
g++ -std=c++20 -Wall -Wextra "$example/my_game.cc" $(pkg-config --cflags velk) \
  -L"$libdir" -lvelk_api -Wl,-rpath,'$ORIGIN' $sanitize_link -o "$ship/my_game"
cp -a "$libdir"/. "$ship/"
rm -rf "$ship/cmake" "$ship/pkgconfig"
readelf -d "$ship/my_game" | grep -q 'R.*PATH.*\[\$ORIGIN\]' ||
  { readelf -d "$ship/my_game" >&2; echo "no \$ORIGIN run path" >&2; exit 1; }

for game in "$work/with_cmake/my_game" "$work/with_pkg_config/my_game" \
  "$ship/my_game"; do
  step "run $game"
  # As a player starts it: no library path of the build's.
  MY_GAME_ID=2200 env -u LD_LIBRARY_PATH "$prefix/bin/velk_sandbox_run" \
    --game-id 2200 --run-ms=1500 \
    --timeout-ms 20000 "$game" >"$work/run.log" 2>&1 ||
    { cat "$work/run.log" >&2; exit 1; }
  for expected in "my_game: platform state 3" "my_game: exited" \
    '"code":0,"event":"game_exited"' "[backend] listening https://"; do
    grep -qF "$expected" "$work/run.log" ||
      { cat "$work/run.log" >&2; echo "missing: $expected" >&2; exit 1; }
  done
done

step "stop the game with SIGTERM: it shuts down and exits 0"
game=$work/with_cmake/my_game
MY_GAME_ID=2200 "$prefix/bin/velk_sandbox_run" --game-id 2200 --run-ms=60000 \
  --timeout-ms 20000 "$game" >"$work/term.log" 2>&1 &
run_pid=$!
game_pid=
for _ in $(seq 300); do
  if grep -q "my_game: running" "$work/term.log"; then
    # The game is the process of that program started below this run.
    for proc in /proc/[0-9]*; do
      [[ $(readlink "$proc/exe" 2>/dev/null) == "$game" ]] || continue
      game_pid=${proc#/proc/}
    done
    [[ -n "$game_pid" ]] && break
  fi
  sleep 0.1
done
[[ -n "$game_pid" ]] ||
  { kill "$run_pid"; cat "$work/term.log" >&2; echo "the game never ran" >&2; exit 1; }
kill -TERM "$game_pid"
term_status=0
wait "$run_pid" || term_status=$?
if ((term_status != 0)) || grep -q "Handler called" "$work/term.log"; then
  cat "$work/term.log" >&2
  echo "a game stopped with SIGTERM did not shut down and exit 0 ($term_status)" >&2
  exit 1
fi
for expected in "my_game: stopped by signal 15, shut down" \
  '"code":0,"event":"game_exited"'; do
  grep -qF "$expected" "$work/term.log" ||
    { cat "$work/term.log" >&2; echo "missing: $expected" >&2; exit 1; }
done

step "the public headers alone at C++17, the shim's header in C99 and C++11"
include_dir=$prefix/include/velk
for header in "$include_dir"/sdk/public/*.h "$include_dir"/sdk/common/*.h; do
  g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$include_dir" \
    -x c++ -include "$header" /dev/null ||
    { echo "$header does not compile at C++17" >&2; exit 1; }
done
# A game deletes its own handler class without a warning, iterates an array
# and finds the allocation scheme under its prefixed name and its old one.
cat >"$work/handler.cc" <<'CC'
#include <numeric>

#include "sdk/public/velk_sdk.h"

struct Handler : velk::IVelkEvent {
  void OnVelkEvent(int32_t, velk::EventBase*) override {}
};
static_assert(VELK_USE_MANUAL_ALLOC == 1 && USE_MANUAL_ALLOC == 1);

int main() {
  Handler* handler = new Handler;
  delete handler;
  velk::VelkArray<uint64_t> ids;
  ids.push_back(2);
  ids.push_back(3);
  uint64_t sum = 0;
  for (uint64_t id : ids) sum += id;
  return sum == std::accumulate(ids.begin(), ids.end(), uint64_t{0}) ? 0 : 1;
}
CC
g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$include_dir" "$work/handler.cc"
shim_header=$source_dir/docs/examples/velk_c_shim.h
gcc -std=c99 -Wall -Wextra -Werror -pedantic -fsyntax-only -x c -include \
  "$shim_header" /dev/null
g++ -std=c++11 -Wall -Wextra -Werror -pedantic -fsyntax-only -x c++ -include \
  "$shim_header" /dev/null

step "configure as a subdirectory, library only, without GoogleTest"
mkdir "$work/parent"
cat >"$work/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(parent_game LANGUAGES C CXX)
add_subdirectory("$source_dir" velk)
add_executable(my_game "$example/my_game.cc")
target_link_libraries(my_game PRIVATE velk::api)
CMAKE
cmake -S "$work/parent" -B "$work/parent/build" -G Ninja -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/parent.log" 2>&1 ||
  { cat "$work/parent.log" >&2; exit 1; }
step "done"
