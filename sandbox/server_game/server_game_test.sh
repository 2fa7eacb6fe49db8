#!/usr/bin/env bash
# The server test game against the sandbox platform and backend, twice: as a
# game the platform starts (command 100), and as a dedicated server the
# platform's launcher starts (the server switches and command 116 with a
# credential the backend issued). Each run must create a server, list it
# with its 3 players, take it off the list and close it.
set -euo pipefail
bin=${1:?usage: server_game_test.sh BIN_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# Not the demo's 2100: the launch record is named after the game id, and
# CTest may run both at once.
game=2141
channel=$((game + 1500000000))
work=$(mktemp -d "${TMPDIR:-/tmp}/velk_server_game.XXXXXX")
trap 'rm -rf "$work"' EXIT

expect() {
  local log=$1 pattern=$2
  if ! grep -q -- "$pattern" "$log"; then
    echo "server_game_test: missing \"$pattern\" in $(basename "$log"):" >&2
    cat "$log" >&2
    exit 1
  fi
}

check_run() {
  local log=$1
  expect "$log" '\[server_game\] create: handle'
  expect "$log" '\[server_game\] event 3002: result 0, server [1-9][0-9]*, user data create'
  expect "$log" '\[server_game\] owner 1001, full name {"game_id":"'"$game"'","game_server_name":"sandbox server","owner":"1001","zone":"0"}'
  expect "$log" '\[server_game\] register: result 0'
  expect "$log" '\[server_game\] event 3008: result 0, server [1-9]'
  expect "$log" '\[server_game\] join players: result 0'
  expect "$log" '\[server_game\] current players 3'
  expect "$log" '\[server_game\] unregister: result 0'
  expect "$log" '\[server_game\] close: result 0'
  expect "$log" '\[server_game\] server id after close 0'
  expect "$log" '\[server_game\] VelkFinalize: clean shut-down'
}

"$bin/velk_sandbox_run" --bin "$bin" --game-id "$game" --run-ms 9000 \
  "$bin/velk_sandbox_server_game" -- --server_game_id=$game --players=3 \
  >"$work/game.log" 2>&1 || {
  cat "$work/game.log" >&2
  exit 1
}
check_run "$work/game.log"

"$bin/velk_sandbox_run" --bin "$bin" --game-id "$game" \
  --script-template "$here/dedicated_script.json" \
  "$bin/velk_sandbox_server_game" -- --server_game_id=$game --players=3 \
  --velk_app_type=2 \
  --velk_channel_id=$channel >"$work/server.log" 2>&1 || {
  cat "$work/server.log" >&2
  exit 1
}
check_run "$work/server.log"
# The launcher's start is a dedicated server's: it reported its start-up
# with command 1009, not a game's 1000.
expect "$work/server.log" '"cmd":1009'
echo "server_game_test: both runs created, listed and closed a server"
