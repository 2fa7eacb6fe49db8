#!/usr/bin/env bash
# Two copies of the sample game under velk_sandbox_run --players 2, seeded
# from the sample seed: each signs in as its own player against the one
# backend, lists the other as its friend, reads the seeded products, board
# and zones, and joins the seeded room, where it sees the other as a member.
#   two_players_test.sh BIN_DIR SEED_FILE
set -euo pipefail
bin=$1
seed=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if ! "$bin/velk_sandbox_run" --bin="$bin" --run-ms=5000 --timeout-ms=30000 --keep \
  --players=2 --seed="$seed" "$bin/velk_sample_game" -- --sample_tour \
  >"$out" 2>&1; then
  cat "$out"
  echo "two_players: the run failed" >&2
  exit 1
fi
for seen in '\[player 1\] \[sample_game\] friend 1002 ' \
  '\[player 2\] \[sample_game\] friend 1001 ' \
  '\[player 1\] \[sample_game\] product 1: Sword' \
  '\[player 2\] \[sample_game\] product 2: Shield' \
  '\[player 1\] \[sample_game\] event 2201 event: result 0, board high_scores found, 2 entries' \
  '\[player 2\] \[sample_game\] zone 2: Asia' \
  '\[player 1\] \[sample_game\] event 10005 event: result 0, joined room ' \
  '\[player 2\] \[sample_game\] event 10005 event: result 0, joined room ' \
  '\[player 1\] \[sample_game\] event 10004 event: result 0, room [0-9]* members: \(1001 1002\|1002 1001\)$' \
  '\[player 2\] \[sample_game\] event 10004 event: result 0, room [0-9]* members: \(1001 1002\|1002 1001\)$'; do
  if ! grep -q "^$seen" "$out"; then
    cat "$out"
    echo "two_players: no line $seen" >&2
    exit 1
  fi
done
# Each platform client passes on its player's room notices, and each
# player's logs (the text log and the ring) are its own.
for seen in 'served GET /sandbox/room_notices 200' \
  'served GET /sandbox/push_messages 200'; do
  grep -q "^\[backend\] $seen" "$out" ||
    { cat "$out"; echo "two_players: no line $seen" >&2; exit 1; }
done
kept=$(sed -n 's|^velk_sandbox_run: kept \(.*\) (pipes in .*)$|\1|p' "$out")
kept_pipes=$(sed -n 's|^velk_sandbox_run: kept .* (pipes in \(.*\))$|\1|p' "$out")
[[ -n "$kept" && -d "$kept" ]] ||
  { cat "$out"; echo "two_players: the run's folder was not kept" >&2; exit 1; }
trap 'rm -f "$out"; rm -rf "$kept" "$kept_pipes"' EXIT
for player in 1 2; do
  logs="$kept/home/userdata/player$player/logs"
  if ! ls "$logs"/velk.velk_sample_game.log >/dev/null 2>&1 ||
    ! ls "$logs"/velk.velk_sample_game.*-*.log >/dev/null 2>&1; then
    ls -R "$kept/home/userdata" >&2
    echo "two_players: player $player has no ring and text log of its own" >&2
    exit 1
  fi
done
# A clean run looks clean: no line of the run, its programs or the games
# reports an error or a failure, and the library's debugger output (the
# crash handler's and the mediator's lines) stays off the game's streams.
if grep -nE 'ERROR|[Ff]ail|[Ee]rror|\[VelkCrashSender\]|\[VelkGameMediator\]' "$out"; then
  echo "two_players: the clean run printed the lines above" >&2
  exit 1
fi
# Each player is the one of its seeded profile, and with --user-data=DIR
# player I keeps its data in DIR/playerI.
user_data=$(mktemp -d)
trap 'rm -f "$out"; rm -rf "$kept" "$kept_pipes" "$user_data"' EXIT
if ! "$bin/velk_sandbox_run" --bin="$bin" --run-ms=1500 --timeout-ms=30000 \
  --players=2 --seed="$seed" --user-data="$user_data" \
  "$bin/velk_until_exit_game" >"$out" 2>&1; then
  cat "$out"
  echo "two_players: the run with --user-data failed" >&2
  exit 1
fi
for seen in '[player 1] until_exit: signed in as Ada (1001)' \
  '[player 2] until_exit: signed in as Mira (1002)'; do
  grep -qF "$seen" "$out" ||
    { cat "$out"; echo "two_players: no line $seen" >&2; exit 1; }
done
for player in 1 2; do
  [[ -d "$user_data/player$player/logs" ]] ||
    { ls -R "$user_data" >&2; echo "two_players: no $user_data/player$player" >&2; exit 1; }
done
echo "two_players: each player saw the other, the seeded services and the room"
