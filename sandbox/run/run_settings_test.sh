#!/usr/bin/env bash
# What velk_sandbox_run hands a game: its own arguments and nothing else,
# its player number in VELK_SANDBOX_PLAYER, the exit at --run-ms even with a
# script of one's own, and the desktop's input method.
#   run_settings_test.sh BIN_DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A "game" that writes down its arguments and its player and leaves at once
# (the platform client then says it exited before it connected, status 5).
cat >"$work/note_game" <<'SH'
#!/usr/bin/env bash
out=$1
{ printf '%s\n' "$@"; echo "player=${VELK_SANDBOX_PLAYER:-} of ${VELK_SANDBOX_PLAYERS:-}"; } \
  >"$out.${VELK_SANDBOX_PLAYER:-none}"
SH
chmod +x "$work/note_game"
"$bin/velk_sandbox_run" --bin="$bin" --players=2 --timeout-ms=20000 \
  "$work/note_game" -- "$work/args" --own switch >"$work/run.log" 2>&1 || true
for player in 1 2; do
  expected=$(printf '%s\n' "$work/args" --own switch "player=$player of 2")
  if [[ "$(cat "$work/args.$player" 2>/dev/null)" != "$expected" ]]; then
    cat "$work/run.log" >&2
    echo "run_settings: player $player's game got:" >&2
    cat "$work/args.$player" >&2 || true
    exit 1
  fi
done

# A script of one's own without an exit: --run-ms adds it. Its first step
# sends a list in one write, the values filled in each text.
cat >"$work/template.json" <<'JSON'
{"steps": [{"at_ms": 0, "send": ["cmd: VELK_XG_GAME_INITIALIZE_INFO initialize_info { velk_ip: \"127.0.0.1\" velk_port: @BACKEND_PORT@ game_id: @GAME_ID@ velk_id: @VELK_ID@ xkq_id: @XKQ_ID@ nick_name: \"sandbox player\" platfrom_install_path: \"@PLATFORM_DIR@\" game_install_path: \"@GAME_DIR@\" user_data_path: \"@USER_DATA_DIR@\" quota: 1024 storage_id: @STORAGE_ID@ platform_state: VELK_PLATFORM_STATE_ONLINE game_authority_info { game_id: @GAME_ID@ velk_id: @VELK_ID@ game_credential { game_id: @GAME_ID@ velk_id: @VELK_ID@ key_id: @KEY_ID@ session_key: \"@SESSION_KEY@\" encrypted_game_ticket: \"@GAME_TICKET@\" server_random: @SERVER_RANDOM@ } } }", "cmd: VELK_XG_UPDATE_PLATFORM_STATE update_platform_state { game_id: @GAME_ID@ state: VELK_PLATFORM_STATE_ONLINE }"]}]}
JSON
if ! "$bin/velk_sandbox_run" --bin="$bin" --script-template="$work/template.json" \
  --run-ms=1500 --timeout-ms=30000 "$bin/velk_sample_game" >"$work/run.log" 2>&1 ||
  ! grep -q '"code":0,"event":"game_exited"' "$work/run.log"; then
  cat "$work/run.log" >&2
  echo "run_settings: the game was not told to exit at --run-ms" >&2
  exit 1
fi

# The desktop's input method: the daemon's address file under the user's
# own configuration folder, for the display, reaches the game as libibus
# reads it (the game's HOME is the run's), and IBUS_ADDRESS wins.
if [[ -x /usr/bin/ibus ]]; then
  cat >"$work/ibus_game" <<'SH'
#!/usr/bin/env bash
/usr/bin/ibus address >"$1"
SH
  chmod +x "$work/ibus_game"
  machine=$(cat /var/lib/dbus/machine-id 2>/dev/null || cat /etc/machine-id)
  mkdir -p "$work/user/config/ibus/bus"
  printf 'IBUS_ADDRESS=unix:path=%s/ibus-socket\nIBUS_DAEMON_PID=%s\n' \
    "$work" "$$" >"$work/user/config/ibus/bus/$machine-unix-97"
  for named in "" "unix:path=$work/named"; do
    rm -f "$work/address"
    env -u IBUS_ADDRESS_FILE -u WAYLAND_DISPLAY HOME="$work/user" \
      XDG_CONFIG_HOME="$work/user/config" DISPLAY=:97.0 \
      ${named:+IBUS_ADDRESS="$named"} \
      "$bin/velk_sandbox_run" --bin="$bin" --timeout-ms=20000 \
      "$work/ibus_game" -- "$work/address" >"$work/run.log" 2>&1 || true
    expected=${named:-unix:path=$work/ibus-socket}
    if [[ "$(cat "$work/address" 2>/dev/null)" != "$expected" ]]; then
      cat "$work/run.log" >&2
      echo "run_settings: the game's input method found" \
        "'$(cat "$work/address" 2>/dev/null)', not $expected" >&2
      exit 1
    fi
  done
fi
echo "run_settings: the game got its own arguments, its player, its exit" \
  "and the desktop's input method"
