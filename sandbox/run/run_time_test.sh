#!/usr/bin/env bash
# velk_sandbox_run's clock: --timeout-ms counts from the exit at --run-ms,
# so a run longer than the time-out plays to its end; a game still running
# when the time-out passes is ended and the run's line names the time-out.
#   run_time_test.sh BIN_DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
game=$bin/velk_until_exit_game

# The game hangs in its shut-down: ended at the time-out, and told so.
status=0
"$bin/velk_sandbox_run" --bin="$bin" --run-ms=1000 --timeout-ms=3000 \
  "$game" -- --ignore-exit >"$work/hang.log" 2>&1 || status=$?
if ((status == 0)) ||
  ! grep -q "still running --timeout-ms=3000 ms after the exit at --run-ms=1000" \
    "$work/hang.log"; then
  cat "$work/hang.log" >&2
  echo "run_time: a game hanging past the time-out was not named as such" >&2
  exit 1
fi

# Two minutes, twice the default time-out of 60 s, as the pages' commands run.
status=0
"$bin/velk_sandbox_run" --bin="$bin" --run-ms=120000 "$game" \
  >"$work/long.log" 2>&1 || status=$?
if ((status != 0)) || ! grep -q '"code":0,"event":"game_exited"' "$work/long.log" ||
  ! grep -qE "until_exit: exited after 1[2-9][0-9] s" "$work/long.log"; then
  cat "$work/long.log" >&2
  echo "run_time: a run of --run-ms=120000 did not play to its exit" >&2
  exit 1
fi
echo "run_time: the time-out counts from the exit, and names itself when it fires"
