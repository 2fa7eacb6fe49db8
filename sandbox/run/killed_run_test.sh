#!/usr/bin/env bash
# velk_sandbox_run killed with SIGKILL, which no trap hears, leaves nothing:
# no program it started (backend, crash endpoint, network stand-ins,
# platform clients, games), no folder and no named object.
#   killed_run_test.sh BIN_DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
# A tag of this test in the environment every program of the run inherits.
tag="killed_run_test.$$.$RANDOM"
marked() {
  local proc entry found=()
  for proc in /proc/[0-9]*; do
    while IFS= read -r -d '' entry; do
      if [[ $entry == "VELK_KILLED_RUN_TAG=$tag" ]]; then
        found+=("${proc#/proc/} $(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null)")
        break
      fi
    done 2>/dev/null <"$proc/environ"
  done
  printf '%s\n' ${found[@]+"${found[@]}"}
}
finish() {
  local line
  # Whatever a failed run left is ended here, so no other test meets it.
  while read -r line; do
    [[ -n "$line" ]] && kill -KILL "${line%% *}" 2>/dev/null || true
  done < <(marked)
  rm -rf "$work"
}
trap finish EXIT
mkdir "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
VELK_KILLED_RUN_TAG=$tag TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/runtime \
  "$bin/velk_sandbox_run" --bin="$bin" --players=2 --network=direct \
  --run-ms=60000 "$bin/velk_until_exit_game" >"$work/run.log" 2>&1 &
run=$!
for _ in $(seq 300); do
  (($(grep -c "until_exit: running" "$work/run.log") == 2)) && break
  sleep 0.1
done
if (($(grep -c "until_exit: running" "$work/run.log") != 2)); then
  cat "$work/run.log" >&2
  echo "killed_run: the two games never ran" >&2
  exit 1
fi
scope=$(cd "$work/runtime/velk" && echo run-*)
before=$(marked | wc -l)
kill -KILL "$run"
wait "$run" 2>/dev/null || true
left=
for _ in $(seq 100); do
  left=$(marked)
  shopt -s nullglob
  leftovers=("$work"/tmp/* "$work"/runtime/velk/run-* /dev/shm/*"$scope"*)
  shopt -u nullglob
  [[ -z "$left" && ${#leftovers[@]} -eq 0 ]] && break
  sleep 0.1
done
if [[ -n "$left" || ${#leftovers[@]} -ne 0 ]]; then
  echo "killed_run: of $before programs of the run, these still run:" >&2
  echo "$left" >&2
  echo "killed_run: and these were left behind: ${leftovers[*]}" >&2
  exit 1
fi
echo "killed_run: all $before programs of the killed run ended, nothing left"
