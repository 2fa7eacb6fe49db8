#!/usr/bin/env bash
# Two copies of the sample game under velk_sandbox_run --players 2, seeded
# from the sample seed: each signs in as its own player against the one
# backend and lists the other as its friend.
#   two_players_test.sh BIN_DIR SEED_FILE
set -euo pipefail
bin=$1
seed=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if ! "$bin/velk_sandbox_run" --bin="$bin" --run-ms=2500 --timeout-ms=30000 \
  --players=2 --seed="$seed" "$bin/velk_sample_game" >"$out" 2>&1; then
  cat "$out"
  echo "two_players: the run failed" >&2
  exit 1
fi
for seen in '\[player 1\] \[sample_game\] friend 1002 ' \
  '\[player 2\] \[sample_game\] friend 1001 '; do
  if ! grep -q "^$seen" "$out"; then
    cat "$out"
    echo "two_players: no line $seen" >&2
    exit 1
  fi
done
echo "two_players: each player saw the other"
