#!/usr/bin/env bash
# Two velk_sandbox_run runs of one game id side by side: the run whose
# platform client ends first must not take the launch record from a game of
# the other run that starts after that. Each game waits at a gate before it
# reads the record, so the order is the same on any machine: both platform
# clients have left their record, the first run ends, then the second run's
# game starts.
#   same_game_id_test.sh BIN_DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
second_pid=
cleanup() {
  [[ -n "$second_pid" ]] && kill "$second_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A "game" that says it started, waits until it is let go (generously
# bounded), then becomes the sample game.
cat >"$work/gated_game" <<SH
#!/usr/bin/env bash
gate=\$1
shift
touch "\$gate.started"
for ((i = 0; i < 1200; ++i)); do
  [[ -e "\$gate.go" ]] && exec "$bin/velk_sample_game" "\$@"
  sleep 0.05
done
echo "gated_game: never let go" >&2
exit 9
SH
chmod +x "$work/gated_game"

# Waits (generously bounded) for a file to appear.
await() {
  local i
  for ((i = 0; i < 1200; ++i)); do
    [[ -e "$1" ]] && return 0
    sleep 0.05
  done
  echo "same_game_id: $1 never appeared" >&2
  return 1
}

run() {
  "$bin/velk_sandbox_run" --bin="$bin" --game-id=2177 --run-ms=1000 \
    --timeout-ms=60000 "$work/gated_game" -- "$work/$1" --sample_game_id 2177 \
    >"$work/$1.log" 2>&1
}

run first &
first_pid=$!
await "$work/first.started"
run second &
second_pid=$!
await "$work/second.started"
touch "$work/first.go"
if ! wait "$first_pid"; then
  cat "$work/first.log"
  echo "same_game_id: the first run failed" >&2
  exit 1
fi
touch "$work/second.go"
status=0
wait "$second_pid" || status=$?
second_pid=
if ((status != 0)) || grep -q 'no launch record' "$work/second.log"; then
  cat "$work/second.log"
  echo "same_game_id: the second run failed (status $status)" >&2
  exit 1
fi
echo "same_game_id: both runs of game 2177 ran to the end"
