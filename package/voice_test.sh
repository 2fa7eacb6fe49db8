#!/usr/bin/env bash
# Voice on the installed package, as a game developer meets it: installs the
# build into a fresh prefix, builds docs/examples/voice_team.cc against it
# with find_package(velk), and runs it with the installed velk_sandbox_run:
#   1. --players 2 --voice: two players create a channel, invite, join and
#      each sees the other speaking;
#   2. under a PulseAudio daemon of the test's own (private runtime folder,
#      a null sink at 11025 Hz fed by paplay, its monitor the default
#      source): the game captures one second through the installed
#      sound-server module and decodes it back; the PCM lasts 1 s and
#      correlates with the WAV that was played;
#   3. --capture-wav: the same through the installed capture stand-in.
#
#   voice_test.sh BUILD_DIR WAV [SANITIZER]
set -euo pipefail
build=$1
wav=$2
source "$(dirname "$0")/sanitize_link.sh" "${3:-}"
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pulse_pid=
player_pid=
cleanup() {
  local pid
  for pid in $player_pid $pulse_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
step() { echo "voice_test: $*"; }
fail() {
  echo "voice_test: $*" >&2
  exit 1
}

step "install into $prefix and build voice_team"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
cmake -S "$source_dir/docs/examples" -B "$work/examples" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXE_LINKER_FLAGS="$sanitize_link" \
  >"$work/cmake.log" ||
  { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$work/examples" --target voice_team >"$work/build.log" ||
  { cat "$work/build.log" >&2; exit 1; }
game=$work/examples/voice_team
# A game id of its own: the launch record of a game id is one per user, and
# other tests run games of id 2100 at the same time.
game_id=2311
export VOICE_TEAM_GAME_ID=$game_id
run() { "$prefix/bin/velk_sandbox_run" --game-id="$game_id" "$@"; }

step "two players under --players 2 --voice"
run --players=2 --voice --seed="$prefix/share/velk/sample_seed.json" \
  --run-ms=8000 --timeout-ms=60000 "$game" \
  >"$work/team.log" 2>&1 || { cat "$work/team.log" >&2; fail "the run failed"; }
for seen in '\[player 1\] voice_team: AsyncCreateVoiceChannel answered 0' \
  '\[player 1\] voice_team: invited 1002, result 0' \
  '\[player 2\] voice_team: invited to "team"' \
  '\[player 2\] voice_team: 1002 joined, result 0' \
  '\[player 1\] voice_team: 1001 hears 1002 speaking' \
  '\[player 2\] voice_team: 1002 hears 1001 speaking'; do
  grep -q "^$seen" "$work/team.log" ||
    { cat "$work/team.log" >&2; fail "no line $seen"; }
done

# The best normalised correlation of the captured PCM with any stretch of
# the WAV's samples, looped: a coarse search on every 8th sample of the
# first 0.2 s, then every lag near the best over the whole second.
correlates() {
  python3 - "$1" "$wav" <<'PY'
import array, math, sys
pcm = array.array("h", open(sys.argv[1], "rb").read())
source = array.array("h", open(sys.argv[2], "rb").read()[44:])
n, period = len(pcm), len(source)
loop = source * (2 + n // period)
def corr(lag, step, length):
    ab = aa = bb = 0.0
    for i in range(0, length, step):
        x, y = pcm[i], loop[lag + i]
        ab += x * y; aa += x * x; bb += y * y
    return ab / math.sqrt(aa * bb) if aa and bb else 0.0
coarse = max(range(period), key=lambda lag: corr(lag, 8, 2205))
best = max(corr(lag % period, 1, n) for lag in range(coarse - 8, coarse + 9))
print("%.3f" % best)
sys.exit(0 if best > 0.9 else 1)
PY
}

# One capture run: the decoded second is 22050 bytes and sounds like the WAV.
capture_run() {
  local name=$1
  shift
  run --run-ms=15000 --timeout-ms=60000 "$@" "$game" -- \
    --capture "$work/$name.pcm" >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; fail "the $name run failed"; }
  grep -q 'voice_team: decoded 22050 bytes (1000 ms at 11025 Hz), result 0' \
    "$work/$name.log" || { cat "$work/$name.log" >&2; fail "$name: no second decoded"; }
  local c
  c=$(correlates "$work/$name.pcm") || fail "$name: correlation $c is not above 0.9"
  step "$name: one second decoded, correlation $c with the source"
}

step "capture through the sound server"
for needed in pulseaudio pactl paplay; do
  command -v "$needed" >/dev/null ||
    fail "$needed is needed (tools/install_deps.sh installs it)"
done
pulse=$work/pulse
mkdir -m 700 "$pulse"
# Everything of the daemon and its clients stays in the private folder.
export PULSE_SERVER="unix:$pulse/native" PULSE_COOKIE="$pulse/cookie"
export PULSE_RUNTIME_PATH="$pulse/runtime" PULSE_STATE_PATH="$pulse/state"
HOME=$pulse XDG_RUNTIME_DIR=$pulse XDG_CONFIG_HOME=$pulse/config \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=no --disable-shm=yes --log-target=stderr --log-level=error \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$pulse/native" \
  -L "module-null-sink sink_name=velk_null rate=11025 channels=1 format=s16le" \
  >"$work/pulse.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  kill -0 "$pulse_pid" 2>/dev/null || break
  sleep 0.1
done
pactl info >/dev/null 2>&1 || { cat "$work/pulse.log" >&2; fail "no sound server"; }
# Ten seconds of the WAV into the sink, longer than the capture takes.
python3 - "$wav" "$work/long.wav" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
head, body = bytearray(data[:44]), data[44:] * 5
struct.pack_into("<I", head, 4, 36 + len(body))
struct.pack_into("<I", head, 40, len(body))
open(sys.argv[2], "wb").write(bytes(head) + body)
PY
paplay --device=velk_null "$work/long.wav" &
player_pid=$!
capture_run server

step "capture through the installed stand-in (--capture-wav)"
capture_run standin --capture-wav="$wav"
step "done"
