#!/usr/bin/env bash
# Builds everything, starts the sandbox backend on loopback with a test CA of
# its own, then runs the sample game under the sandbox platform client: the
# handshake (command 100 in, 1000 out), the Begin heartbeat, Regular ones
# every second, the platform going offline and back, and the exit notice that
# ends the game with the End heartbeat. Prints the backend's lines for those
# heartbeats and fails when one of the three kinds never arrived.
#
#   tools/demo.sh [cmake configure arguments...]
#   tools/demo.sh --bin DIR    (no build: the programs in DIR, as CTest runs it)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" == "--bin" ]]; then
  bin=$(cd "$2" && pwd)
else
  bash tools/install_deps.sh
  build=${VELK_BUILD_DIR:-build}
  cmake -S . -B "$build" -G Ninja "$@" >/dev/null
  cmake --build "$build" -j"${VELK_JOBS:-$(nproc)}" >/dev/null
  bin="$(pwd)/$build/bin"
fi
for program in velk_sample_game velk_sandbox_platform velk_sandbox_backend; do
  if [[ ! -x "$bin/$program" ]]; then
    echo "demo: $program was not built" >&2
    exit 1
  fi
done

# One private folder for the pipes, the test CA, the script with its
# credential and whatever the game writes, so the demo meets no other
# program's files and leaves none behind.
work=$(mktemp -d)
chmod 700 "$work"
mkdir -m 700 "$work/pipes" "$work/ca" "$work/home" "$work/tmp"
backend_pid=
cleanup() {
  if [[ -n "$backend_pid" ]]; then
    kill "$backend_pid" 2>/dev/null || true
    wait "$backend_pid" 2>/dev/null || true
  fi
  [[ -n "${VELK_DEMO_KEEP:-}" ]] && { echo "kept $work"; return; }
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

"$bin/velk_sandbox_backend" --make-ca "$work/ca" --heartbeat_interval 1 \
  >"$work/backend.log" 2>&1 &
backend_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|^listening https://127\.0\.0\.1:\([0-9]*\)$|\1|p' \
    "$work/backend.log")
  [[ -n "$port" ]] && break
  if ! kill -0 "$backend_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "demo: the sandbox backend did not start:" >&2
  cat "$work/backend.log" >&2
  exit 1
fi
ca=$(sed -n 's|^ca ||p' "$work/backend.log")
echo "demo: sandbox backend listens on https://127.0.0.1:$port"

# The platform hands the game a credential the backend issued; the script's
# initialize information carries it and the backend's address.
python3 - "$port" "$ca" sandbox/sample_game/demo_script.json.in \
  "$work/script.json" <<'PY'
import json, ssl, sys, urllib.request

port, ca, template, out = sys.argv[1:]
url = ("https://127.0.0.1:%s/sandbox/credentials?xkqid=5001&velkid=1001"
       "&game_id=2100" % port)
context = ssl.create_default_context(cafile=ca)
with urllib.request.urlopen(url, context=context, timeout=10) as reply:
    issued = json.load(reply)

def text_bytes(hex_text):
    return "".join("\\%03o" % b for b in bytes.fromhex(hex_text))

values = {
    "@BACKEND_PORT@": port,
    "@KEY_ID@": str(issued["key_id"]),
    "@SERVER_RANDOM@": str(issued["server_random"]),
    "@SESSION_KEY@": text_bytes(issued["game_session_key"]),
    "@GAME_TICKET@": text_bytes(issued["encrypted_game_ticket"]),
}
with open(template) as f:
    script = json.load(f)
for step in script["steps"]:
    if "send" in step:
        for name, value in values.items():
            step["send"] = step["send"].replace(name, value)
with open(out, "w") as f:
    json.dump(script, f)
PY

game_id=2100
echo "demo: platform client hosts pipe $((game_id + 1500000000)) and starts the sample game"
status=0
VELK_PIPE_DIR="$work/pipes" VELK_CA_BUNDLE="$ca" HOME="$work/home" \
  VELK_SERVER_TIME_URL="https://127.0.0.1:$port/web/server/unix_time" \
  VELK_QOS_ENDPOINT_URL="https://127.0.0.1:$port/" \
  XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  TMPDIR="$work/tmp" \
  "$bin/velk_sandbox_platform" --pipe_id=$((game_id + 1500000000)) \
  --script="$work/script.json" --timeout_ms=20000 \
  --launch_record=$game_id \
  --launch="$bin/velk_sample_game" -- --sample_game_id=$game_id |
  tee "$work/platform.log" || status=$?
if ((status != 0)); then
  echo "demo: the platform client failed ($status)" >&2
  exit 1
fi
if ! grep -q '"code":0,"event":"game_exited"' "$work/platform.log"; then
  echo "demo: the sample game did not end cleanly" >&2
  exit 1
fi

kill "$backend_pid"
wait "$backend_pid" || true
backend_pid=
echo "demo: heartbeats the sandbox backend served:"
grep ' heartbeat ' "$work/backend.log" || true
qos_posts=$(grep -c '^served POST / 200$' "$work/backend.log" || true)
echo "demo: QoS records the sandbox backend received: $qos_posts"
missing=0
for kind in Begin Regular End; do
  if ! grep -q "^served POST /rpc/velk\.OnlineServer\.Heartbeat 200 heartbeat $kind$" \
    "$work/backend.log"; then
    echo "demo: no $kind heartbeat reached the backend" >&2
    missing=1
  fi
done
if ((qos_posts == 0)); then
  echo "demo: no QoS record reached the backend" >&2
  missing=1
fi
if ((missing)); then exit 1; fi
echo "demo: done"
