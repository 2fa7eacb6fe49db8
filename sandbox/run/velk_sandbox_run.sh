#!/usr/bin/env bash
# velk_sandbox_run: runs a game against the sandbox platform client and
# backend with defaults a game developer can start from. See usage below.
set -euo pipefail

program=velk_sandbox_run
usage() {
  cat <<EOF
Usage: $program [options] GAME [-- game arguments...]

Runs GAME (a program linking velk_api, with the implementation library
beside velk_api) the way the platform would start it: makes a test CA in a
private temporary folder, starts the sandbox backend on loopback with it,
leaves the launch record for the game id, hosts the game's pipes, hands the
game an initialize information pointing at the backend with a credential the
backend issued, tells the game to exit after --run-ms and cleans up. Prints
the platform client's lines and the game's output, and the backend's lines
prefixed with "[backend] ".

Options (--name=value and --name value alike):
  --game-id=N            the game id (1 to 2794967295; default 2100)
  --run-ms=N             milliseconds before the platform says "exit"
                         (1 to 3600000; default 5000); with
                         --script-template the exit is added to the
                         template's steps when --run-ms is given
  --timeout-ms=N         how long the game may take to end once the
                         platform said "exit" (1 to 3600000; default
                         60000); with a template whose steps hold no
                         exit of --run-ms, counted from the game's start.
                         A game still running then is ended, and the run
                         fails saying so
  --heartbeat-interval=S seconds between the backend's heartbeat requests
                         (1 to 86400; default 60)
  --script-template=FILE a platform script instead of the default one;
                         @BACKEND_PORT@, @GAME_ID@, @KEY_ID@, @SESSION_KEY@,
                         @GAME_TICKET@, @SERVER_RANDOM@, @PLATFORM_DIR@,
                         @GAME_DIR@, @USER_DATA_DIR@, @VELK_ID@,
                         @XKQ_ID@, @NICK_NAME@ (the player's nick name in
                         the seeds' profiles, else "sandbox player") and
                         @STORAGE_ID@ (6000 plus the velk id)
                         in its "send" texts (a text or a list) are filled in
  --achievement=NAME     the backend defines the plain achievement NAME for
                         the game (may be repeated; ids from 1 in order)
  --friends-seed=FILE    the backend's accounts, friend lists, profiles and
                         co-players (velk_sandbox_backend --friends_seed;
                         the platform's player is velk id 1001, account 5001)
  --seed=FILE            a seed document, a section per service (friends,
                         achievements, leaderboards, zones, rooms,
                         game_servers, products, assets, gifts, statistics,
                         space_works, dlc, payment_states, storage_files;
                         see share/velk/sample_seed.json); may be repeated.
                         The backend takes it, and the platform client its
                         DLC lists
  --players=N            runs N copies of the game (1 to 16; default 1)
                         against the one backend, each under a platform
                         client of its own and signed in as its own player:
                         velk ids 1001 to 1000+N, accounts 5001 to 5000+N
                         (seed them with --seed); their lines are prefixed
                         with "[player I] ". Each game finds its number in
                         VELK_SANDBOX_PLAYER (and N in VELK_SANDBOX_PLAYERS),
                         writes its logs to a folder of its own
                         (VELK_LOG_DIR, below the --user-data folder), and
                         its platform client passes on its room notices
                         (invitations and room data of the other players)
  --network=PATH         runs what a network game needs, on ports of this
                         run: the NAT online server and channel relay
                         (velk_sandbox_nat), the relay cluster with a relay
                         server node (velk_sandbox_relay) and a STUN server
                         (velk_sandbox_stun); the backend names them and the
                         initialize information sets need_network. PATH is
                         direct (run mode 0) or relay (run mode 101, fixed
                         on the relay path), or a run mode: 0 to 3, 100 or
                         101 (the client configuration's base_relay_mode and
                         target_relay_mode)
  --network-ip=A[,B]     with --network: the run's stand-ins serve the IPv4
                         address A instead of loopback (the STUN server A
                         and B, its second address, or A alone on four
                         ports), and the backend and the games name A, so
                         that games on other machines can play with this
                         run's (they reach A; see --nat-online). The line
                         "network ..." says where each stand-in serves
  --nat-online=HOST:PORT, --channel-relay=A.B.C.D:PORT,
  --relay-cluster=HOST:PORT, --stun-host=HOST
                         with --network: the stand-ins another run serves
                         (its "network ..." line names them), instead of
                         this run's own, which it then does not start: the
                         NAT online server (both of the client
                         configuration), the channel relay, the relay
                         cluster (whose answer names its relay server node,
                         ping servers and STUN port) and the STUN server's
                         host (default: the relay cluster's). The first
                         three are given together
  --first-player=I       the number of the run's first player (1 to 16;
                         default 1): its players are I to I+N-1, velk ids
                         1000+I on, accounts 5000+I on, its channels' ids
                         9001+1000*(I-1) on, so that runs on two machines
                         play as different players, each on its own
                         channels of a channel relay they share
  --link-loss=P          with --network: the relays lose P percent (0 to
                         100) of the game data they forward between the
                         players (the lossy link's seeded fates)
  --link-corrupt=P       with --network: P percent of the game data the
                         channel relay forwards carries noise instead
  --link-seed=N          the seed of those fates (default 1)
  --voice                runs the voice client of the run
                         (velk_sandbox_voice_client), which every player's
                         overlay library stand-in talks to: the players
                         create, join and leave its channels together and
                         see each other as members and speakers
  --capture-wav=FILE     the game's own voice capture reads FILE (11025 Hz
                         mono 16-bit PCM WAV, looped, at the pace of the
                         clock) through the capture stand-in
                         (dsound_standin/ beside this program) instead of
                         the sound server's microphone
  --user-data=DIR        the player's user data folder the platform names
                         (cloud files and other saves; created when missing,
                         kept afterwards; default: one inside the temporary
                         folder); with --players=N player I's is DIR/playerI
  --object-store         the backend also serves the cloud object store
                         (velk_sandbox_backend --object_store): uploads of
                         space works and screenshots
  --bin=DIR              the folder of velk_sandbox_backend and
                         velk_sandbox_platform (default: this program's)
  --keep                 keep the temporary folder and say where it is
  -h, --help             this text

Exit status: 0 when the game ran and exited with status 0; 1 when it did
not; 2 for a wrong command line; otherwise the platform client's.
EOF
}

fail() {
  echo "$program: $*" >&2
  exit 2
}

# A whole number within [low, high], named by its option in the error.
check_number() {
  local name=$1 value=$2 low=$3 high=$4
  [[ "$value" =~ ^[0-9]+$ ]] && ((${#value} <= 10)) &&
    ((10#$value >= low && 10#$value <= high)) ||
    fail "--$name must be a whole number from $low to $high (got \"$value\")"
}

options=$(getopt -n "$program" -o h \
  -l help,game-id:,run-ms:,timeout-ms:,heartbeat-interval:,script-template:,bin:,keep,user-data:,achievement:,friends-seed:,seed:,players:,network:,link-loss:,link-corrupt:,link-seed:,voice,capture-wav:,object-store \
  -l network-ip:,nat-online:,channel-relay:,relay-cluster:,stun-host:,first-player: \
  -- "$@") || {
  echo "Try '$program --help'." >&2
  exit 2
}
eval set -- "$options"
game_id=2100
run_ms=5000
run_ms_given=
network=
link_loss=0
link_corrupt=0
link_seed=1
network_ip=
nat_online=
channel_relay=
relay_cluster=
stun_host=
first_player=1
timeout_ms=60000
heartbeat_interval=60
template=
bin=$(cd "$(dirname "$0")" && pwd)
keep=
user_data=
achievements=()
friends_seed=
seeds=()
players=1
voice=
capture_wav=
backend_store=()
while true; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --game-id) game_id=$2; shift 2 ;;
    --run-ms) run_ms=$2; run_ms_given=1; shift 2 ;;
    --network) network=$2; shift 2 ;;
    --link-loss) link_loss=$2; shift 2 ;;
    --link-corrupt) link_corrupt=$2; shift 2 ;;
    --link-seed) link_seed=$2; shift 2 ;;
    --network-ip) network_ip=$2; shift 2 ;;
    --nat-online) nat_online=$2; shift 2 ;;
    --channel-relay) channel_relay=$2; shift 2 ;;
    --relay-cluster) relay_cluster=$2; shift 2 ;;
    --stun-host) stun_host=$2; shift 2 ;;
    --first-player) first_player=$2; shift 2 ;;
    --timeout-ms) timeout_ms=$2; shift 2 ;;
    --heartbeat-interval) heartbeat_interval=$2; shift 2 ;;
    --script-template) template=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --object-store) backend_store=(--object_store); shift ;;
    --user-data) user_data=$2; shift 2 ;;
    --friends-seed) friends_seed=$2; shift 2 ;;
    --players) players=$2; shift 2 ;;
    --voice) voice=1; shift ;;
    --capture-wav) capture_wav=$2; shift 2 ;;
    --seed)
      [[ -r "$2" && -f "$2" ]] || fail "--seed $2: cannot be read"
      seeds+=(--seed "$(cd "$(dirname "$2")" && pwd)/$(basename "$2")")
      shift 2 ;;
    --achievement)
      [[ -n "$2" ]] || fail "--achievement needs a name"
      achievements+=("$2"); shift 2 ;;
    --) shift; break ;;
  esac
done
# The pipe id is the game id plus 1500000000 and must fit 32 bits.
check_number game-id "$game_id" 1 2794967295
backend_achievements=()
for name in ${achievements[@]+"${achievements[@]}"}; do
  backend_achievements+=(--achievement "$game_id:$name")
done
check_number run-ms "$run_ms" 1 3600000
check_number timeout-ms "$timeout_ms" 1 3600000
check_number heartbeat-interval "$heartbeat_interval" 1 86400
check_number players "$players" 1 16
players=$((10#$players))
check_number link-loss "$link_loss" 0 100
check_number link-corrupt "$link_corrupt" 0 100
check_number link-seed "$link_seed" 0 4294967295
check_number first-player "$first_player" 1 16
first_player=$((10#$first_player))
((first_player + players - 1 <= 16)) ||
  fail "--first-player and --players reach past player 16"
# --- The network's addresses (--network-ip, --nat-online, ...) ---
# A dotted IPv4 address, named by its option in the error.
check_ipv4() {
  local name=$1 value=$2 part
  [[ "$value" =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] ||
    fail "--$name: not an IPv4 address (got \"$value\")"
  for part in ${value//./ }; do
    ((10#$part <= 255)) || fail "--$name: not an IPv4 address (got \"$value\")"
  done
}
# HOST:PORT of an option into host_of and port_of.
split_host_port() {
  local name=$1 value=$2
  [[ "$value" =~ ^([A-Za-z0-9._-]+):([0-9]+)$ ]] ||
    fail "--$name is HOST:PORT (got \"$value\")"
  host_of=${BASH_REMATCH[1]}
  port_of=${BASH_REMATCH[2]}
  check_number "$name" "$port_of" 1 65535
  port_of=$((10#$port_of))
}
# Where the run's own stand-ins serve: loopback unless --network-ip.
nat_ip=127.0.0.1 cluster_ip=127.0.0.2 stun_ip=127.0.0.2 stun_second=127.0.0.3
if [[ -n "$network_ip" ]]; then
  nat_ip=${network_ip%%,*}
  check_ipv4 network-ip "$nat_ip"
  cluster_ip=$nat_ip stun_ip=$nat_ip stun_second=$nat_ip
  if [[ "$network_ip" == *,* ]]; then
    stun_second=${network_ip#*,}
    check_ipv4 network-ip "$stun_second"
  fi
fi
# The stand-ins of another run (all three, or none).
servers_given=
if [[ -n "$nat_online$channel_relay$relay_cluster$stun_host" ]]; then
  [[ -n "$nat_online" && -n "$channel_relay" && -n "$relay_cluster" ]] ||
    fail "--nat-online, --channel-relay and --relay-cluster are given together"
  [[ -z "$network_ip" ]] ||
    fail "--network-ip serves this run's stand-ins; --nat-online and the rest name another's"
  ((10#$link_loss == 0 && 10#$link_corrupt == 0)) ||
    fail "--link-loss and --link-corrupt need the run's own stand-ins"
  split_host_port nat-online "$nat_online"
  online_host=$host_of online_port=$port_of
  split_host_port channel-relay "$channel_relay"
  check_ipv4 channel-relay "$host_of"
  nat_ip=$host_of relay_port=$port_of
  split_host_port relay-cluster "$relay_cluster"
  cluster_ip=$host_of cluster_port=$port_of
  stun_ip=${stun_host:-$cluster_ip}
  [[ "$stun_ip" =~ ^[A-Za-z0-9._-]+$ ]] ||
    fail "--stun-host: not a host name or address (got \"$stun_ip\")"
  servers_given=1
fi
relay_mode=
case "$network" in
  "") ((10#$link_loss == 0 && 10#$link_corrupt == 0)) ||
        fail "--link-loss and --link-corrupt need --network"
      [[ -z "$network_ip$servers_given" ]] ||
        fail "--network-ip, --nat-online and the rest need --network" ;;
  direct) relay_mode=0 ;;
  relay) relay_mode=101 ;;
  0 | 1 | 2 | 3 | 100 | 101) relay_mode=$network ;;
  *) fail "--network is direct, relay or a run mode (0 to 3, 100, 101), not \"$network\"" ;;
esac
(($# >= 1)) || fail "name the game to run (try --help)"
game=$1
shift
[[ -f "$game" && -x "$game" ]] || fail "$game: not an executable file"
game=$(cd "$(dirname "$game")" && pwd)/$(basename "$game")
backend_seed=()
if [[ -n "$friends_seed" ]]; then
  [[ -r "$friends_seed" ]] || fail "--friends-seed $friends_seed: cannot be read"
  backend_seed=(--friends_seed "$(cd "$(dirname "$friends_seed")" && pwd)/$(basename "$friends_seed")")
fi
if [[ -n "$template" && ! -r "$template" ]]; then
  fail "--script-template $template: cannot be read"
fi
network_programs=()
[[ -n "$network" && -z "$servers_given" ]] &&
  network_programs=(velk_sandbox_nat velk_sandbox_relay velk_sandbox_stun)
for needed in velk_sandbox_backend velk_sandbox_platform \
  ${network_programs[@]+"${network_programs[@]}"}; do
  [[ -x "$bin/$needed" ]] || fail "$bin/$needed: no such program (see --bin)"
done
command -v python3 >/dev/null || fail "python3 is needed to fill in the script"

# One private folder for the pipes, the test CA, the script with its
# credential and whatever the game writes, so the run meets no other
# program's files and leaves none behind.
work=$(mktemp -d "${TMPDIR:-/tmp}/velk_sandbox_run.XXXXXX")
chmod 700 "$work"
mkdir -m 700 "$work/ca" "$work/home" "$work/tmp"
# The pipes live in a short private folder of the run's own beside the
# user's default pipe folder, not in TMPDIR: a socket path holds at most 107
# bytes, which a long TMPDIR would leave no room for.
pipe_root=${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/velk}
pipe_root=${pipe_root:-/tmp/velk-$(id -u)}
mkdir -p -m 700 "$pipe_root" 2>/dev/null || true
if [[ -L "$pipe_root" || ! -d "$pipe_root" || ! -O "$pipe_root" ]] ||
  [[ $(stat -c %a "$pipe_root") != 700 ]]; then
  rm -rf "$work"
  fail "$pipe_root must be a folder of this user with mode 0700"
fi
pipes_dir=$(mktemp -d "$pipe_root/run-XXXXXX") || {
  rm -rf "$work"
  fail "cannot make a pipe folder in $pipe_root"
}
mkdir -m 700 "$pipes_dir/pipes"
# The named objects (the launch record, the game's shared memory, semaphores
# and mutexes) of each player's client and game get a scope named after the
# run's pipe folder: their names come from the game id, which concurrent runs
# and the players of one run may share, and each client removes its own.
object_scope="velk.$(id -u).${pipes_dir##*/}"
backend_pid=
echo_pid=
crash_pid=
voice_pid=
network_pids=()
cleanup() {
  local pid
  for pid in $backend_pid $echo_pid $crash_pid $voice_pid \
    ${network_pids[@]+"${network_pids[@]}"}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [[ -s "${watchdog_pid_file:-}" ]]; then
    kill "$(<"$watchdog_pid_file")" 2>/dev/null || true
  fi
  if [[ -n "$keep" ]]; then
    echo "$program: kept $work (pipes in $pipes_dir)"
  else
    rm -rf "$work" "$pipes_dir"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# A kill no trap hears (SIGKILL, the out-of-memory killer, a stop button that
# kills the process group) leaves nothing behind either: every program of the
# run carries the run's mark in its environment, and a watchdog in a session
# of its own, once this shell is gone, ends every process that carries it
# (SIGTERM, then SIGKILL after 2 s) and removes the run's folders and named
# objects.
start_time_of() {
  local stat
  stat=$(<"/proc/$1/stat") || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20}"
}
watch_run() {
  local pid=$1 start=$2 mark=$3 scope=$4 proc entry round marked signal
  shift 4
  unset VELK_SANDBOX_RUN_MARK
  # The run's own clean-up stands the watchdog down.
  trap 'exit 0' TERM
  echo "$BASHPID" >"$watchdog_pid_file"
  while [[ $(start_time_of "$pid" 2>/dev/null) == "$start" ]]; do sleep 0.5; done
  for round in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
    signal=TERM
    ((round > 10)) && signal=KILL
    marked=0
    for proc in /proc/[0-9]*; do
      [[ ${proc#/proc/} == "$BASHPID" ]] && continue
      while IFS= read -r -d '' entry; do
        if [[ $entry == "VELK_SANDBOX_RUN_MARK=$mark" ]]; then
          kill -"$signal" "${proc#/proc/}" 2>/dev/null && marked=1
          break
        fi
      done 2>/dev/null <"$proc/environ"
    done
    ((marked == 0 && round > 1)) && break
    sleep 0.2
  done
  rm -rf "$@"
  rm -f /dev/shm/"$scope".* /dev/shm/sem."$scope".*
}
run_mark="$$.$(start_time_of $$)"
export VELK_SANDBOX_RUN_MARK=$run_mark
watched=("$work" "$pipes_dir")
[[ -n "$keep" ]] && watched=()
watchdog_pid_file=$pipes_dir/watchdog.pid
if command -v setsid >/dev/null; then
  setsid -f bash -c "watchdog_pid_file=$(printf %q "$watchdog_pid_file")
$(declare -f start_time_of watch_run)
watch_run \"\$@\"" velk_sandbox_run_watchdog "$$" "$(start_time_of $$)" \
    "$run_mark" "$object_scope" ${watched[@]+"${watched[@]}"} \
    </dev/null >/dev/null 2>&1
fi
if [[ -z "$user_data" ]]; then
  user_data="$work/home/userdata"
fi
mkdir -p -m 700 "$user_data" 2>/dev/null ||
  fail "--user-data $user_data: cannot be created"
user_data=$(cd "$user_data" && pwd)

# --- The network a network game needs (--network) ---
# Every stand-in picks free ports and says which; the backend's client
# configuration and relay answer name the NAT stand-in's (a seed document of
# this run), the games' environment the relay cluster's, and the cluster's
# answer the STUN server's and its relay server node. Concurrent runs never
# meet. Their lines stay in the run's folder (see --keep).
network_seed=()
network_env=()
# Waits up to 10 s for a line of `file` matching `pattern` while `pid`
# lives; prints the pattern's first group of the first such line.
wait_for_line() {
  local file=$1 pattern=$2 pid=$3 found=
  for _ in $(seq 100); do
    found=$(sed -n "s|$pattern|\1|p" "$file" 2>/dev/null | head -n 1)
    [[ -n "$found" ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$found"
}
start_network() {
  local stun_port=
  [[ -n "$servers_given" ]] || start_stand_ins
  write_network_seed
}
# The run's own stand-ins, on the addresses of --network-ip (loopback by
# default); they set online_port, relay_port, stun_port and cluster_port.
start_stand_ins() {
  local forward=() stun_at=()
  online_host=$nat_ip
  [[ -n "$network_ip" ]] && stun_at=(--ip "$stun_ip" --second-ip "$stun_second")
  "$bin/velk_sandbox_nat" --ip "$nat_ip" --port-file "$work/nat_ports.json" \
    --data-drop-percent "$link_loss" --data-corrupt-percent "$link_corrupt" \
    --loss-seed "$link_seed" >"$work/nat.log" 2>&1 &
  network_pids+=($!)
  online_port=$(wait_for_line "$work/nat_ports.json" \
    '^{"online_port":\([0-9]*\),.*' $!)
  relay_port=$(wait_for_line "$work/nat_ports.json" \
    '.*"relay_port":\([0-9]*\)}$' $!)
  "$bin/velk_sandbox_stun" ${stun_at[@]+"${stun_at[@]}"} --port 0 --mode open \
    --port-file "$work/stun_port.json" >"$work/stun.log" 2>&1 &
  network_pids+=($!)
  stun_port=$(wait_for_line "$work/stun_port.json" '^{"port":\([0-9]*\)}$' $!)
  ((10#$link_loss > 0)) && forward=(--relay_forward_drop "$link_loss"
    --relay_forward_seed "$link_seed")
  "$bin/velk_sandbox_relay" --ip "$cluster_ip" --port 0 \
    --config "stun_server_domain=$stun_ip" \
    --config "stun_server_port=$stun_port" \
    --relay_server "$cluster_ip" ${forward[@]+"${forward[@]}"} \
    </dev/null >"$work/relay.log" 2>&1 &
  network_pids+=($!)
  cluster_port=$(wait_for_line "$work/relay.log" \
    "^listening ${cluster_ip//./\\.}:\\([0-9]*\\)\$" $!)
  if [[ -z "$online_port" || -z "$relay_port" || -z "$stun_port" ||
    -z "$cluster_port" ]]; then
    echo "$program: the network stand-ins did not start:" >&2
    cat "$work/nat.log" "$work/stun.log" "$work/relay.log" >&2
    exit 1
  fi
}
# The backend's seed and the games' environment naming the stand-ins.
write_network_seed() {
  # The backend's default lines, then the run mode's.
  python3 - "$work/network_seed.json" "$online_port" "$relay_port" \
    "$relay_mode" "$online_host" "$nat_ip" <<'PY'
import json, sys
out, online, relay, mode, online_host, relay_ip = sys.argv[1:]
with open(out, "w") as f:
    json.dump({"network": {
        "nat_online_port": int(online), "channel_relay_port": int(relay),
        "nat_online_host": online_host, "channel_relay_ip": relay_ip,
        "other_configs": [
            "online_heartbeat_interval_sec = 30",
            "channel_req_addr_timeout_sec = 4",
            "base_relay_mode = %s" % mode, "target_relay_mode = %s" % mode,
            "relay_match_ratio = 0"]}}, f)
PY
  network_seed=(--seed "$work/network_seed.json")
  network_env=(VELK_RELAY_CLUSTER_HOST="$cluster_ip"
    VELK_RELAY_CLUSTER_PORT="$cluster_port"
    VELK_STUN_SERVER_HOST="$stun_ip")
  echo "$program: network $network (run mode $relay_mode): NAT online" \
    "$online_host:$online_port, channel relay $nat_ip:$relay_port, relay" \
    "cluster $cluster_ip:$cluster_port, STUN $stun_ip${stun_port:+:$stun_port}"
}
[[ -n "$network" ]] && start_network
# --- end of the network block ---

# The log exists before either reader starts: the backend's own redirection
# runs only once its process is forked, and the echo would find no file.
: >"$work/backend.log"
"$bin/velk_sandbox_backend" --make-ca "$work/ca" \
  --heartbeat_interval "$heartbeat_interval" \
  --first_channel_id $((9001 + (first_player - 1) * 1000)) \
  ${backend_achievements[@]+"${backend_achievements[@]}"} \
  ${backend_seed[@]+"${backend_seed[@]}"} \
  ${seeds[@]+"${seeds[@]}"} \
  ${network_seed[@]+"${network_seed[@]}"} \
  ${backend_store[@]+"${backend_store[@]}"} \
  >>"$work/backend.log" 2>&1 &
backend_pid=$!
tail -n +1 -f "$work/backend.log" 2>/dev/null | sed -u 's/^/[backend] /' &
echo_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|^listening https://127\.0\.0\.1:\([0-9]*\)$|\1|p' \
    "$work/backend.log")
  [[ -n "$port" ]] && break
  kill -0 "$backend_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "$program: the sandbox backend did not start:" >&2
  cat "$work/backend.log" >&2
  exit 1
fi
ca=$(sed -n 's|^ca ||p' "$work/backend.log")

# The platform hands the game a credential the backend issued; the script's
# initialize information carries it and the backend's address.
# The platform's own folder holds its overlay library stand-in (apps/cross/);
# the game's folder is the one it was started from.
platform_dir="$bin/sandbox_platform"
[[ -d "$platform_dir" ]] || platform_dir="$work/platform"
mkdir -p -m 700 "$platform_dir"
# One script a player: player I is velk id 1000+I on account 5000+I, with a
# user data folder of its own when there are several, and the nick name the
# backend gives it with its credential (its seeded profile's).
for ((player = 1; player <= players; ++player)); do
player_data=$user_data
if ((players > 1)); then
  player_data="$user_data/player$player"
  mkdir -p -m 700 "$player_data"
fi
if python3 - "$port" "$ca" "$game_id" "$run_ms" "$template" \
  "$work/script.$player.json" "$platform_dir" "$(dirname "$game")" \
  "$player_data" "$((999 + first_player + player))" \
  "$((4999 + first_player + player))" \
  "$relay_mode" "$run_ms_given" <<'PY'
import json, ssl, sys, urllib.request

(port, ca, game_id, run_ms, template, out, platform_dir, game_dir,
 user_data_dir, velk_id, xkq_id, relay_mode, run_ms_given) = sys.argv[1:]
url = ("https://127.0.0.1:%s/sandbox/credentials?xkqid=%s&velkid=%s"
       "&game_id=%s" % (port, xkq_id, velk_id, game_id))
context = ssl.create_default_context(cafile=ca)
with urllib.request.urlopen(url, context=context, timeout=10) as reply:
    issued = json.load(reply)

def text_bytes(hex_text):
    return "".join("\\%03o" % b for b in bytes.fromhex(hex_text))

def text_of(path):
    return text_bytes(path.encode().hex())

values = {
    "@BACKEND_PORT@": port,
    "@GAME_ID@": game_id,
    "@KEY_ID@": str(issued["key_id"]),
    "@SERVER_RANDOM@": str(issued["server_random"]),
    "@SESSION_KEY@": text_bytes(issued["game_session_key"]),
    "@GAME_TICKET@": text_bytes(issued["encrypted_game_ticket"]),
    "@PLATFORM_DIR@": text_of(platform_dir),
    "@GAME_DIR@": text_of(game_dir),
    "@USER_DATA_DIR@": text_of(user_data_dir),
    # The account's, as the real platform's is.
    "@NICK_NAME@": text_of(issued["nick_name"]),
    "@VELK_ID@": velk_id,
    "@XKQ_ID@": xkq_id,
    # Player I keeps its cloud files under storage id 7000+I.
    "@STORAGE_ID@": str(6000 + int(velk_id)),
}
# Under --network: the network module on, and the run mode in the start-up
# information as in every client configuration answer, so that no session
# is made in another mode before the first answer.
def network_settings():
    if not relay_mode:
        return ""
    # The platform's configuration carries its numbers as texts.
    console = json.dumps({"base_relay_mode": relay_mode,
                          "target_relay_mode": relay_mode,
                          "relay_match_ratio": "0"}, separators=(",", ":"))
    return ("need_network: true console_game_cfg: \"%s\" "
            % console.replace('"', '\\"'))

def refuse(why):
    sys.stderr.write("velk_sandbox_run: --script-template %s: %s\n"
                     % (template, why))
    sys.exit(2)

if template:
    try:
        with open(template) as f:
            script = json.load(f)
    except (OSError, UnicodeDecodeError) as e:
        refuse("cannot be read (%s)" % e)
    except ValueError as e:
        refuse("not JSON: %s" % e)
    if (not isinstance(script, dict) or
            not isinstance(script.get("steps"), list) or
            not all(isinstance(step, dict) for step in script["steps"])):
        refuse('not a script: {"steps": [{...}, ...]} is wanted')
    for i, step in enumerate(script["steps"]):
        send = step.get("send", "")
        # One envelope, or a list that goes out in one write.
        if not (isinstance(send, str) or
                (isinstance(send, list) and
                 all(isinstance(text, str) for text in send))):
            refuse('step %d: "send" is neither a text nor a list of texts' %
                   (i + 1))
else:
    script = {"steps": [
        {"at_ms": 0, "send":
         "cmd: VELK_XG_GAME_INITIALIZE_INFO initialize_info { velk_ip: "
         "\"127.0.0.1\" velk_port: @BACKEND_PORT@ game_id: @GAME_ID@ "
         "velk_id: @VELK_ID@ xkq_id: @XKQ_ID@ nick_name: \"@NICK_NAME@\" "
         "platfrom_install_path: \"@PLATFORM_DIR@\" game_install_path: "
         "\"@GAME_DIR@\" user_data_path: \"@USER_DATA_DIR@\" quota: 1024 "
         "storage_id: @STORAGE_ID@ crash_callback_switch: 1 " +
         network_settings() +
         "crash_detail_buffer_size: 16384 "
         "platform_state: VELK_PLATFORM_STATE_ONLINE game_authority_info { "
         "game_id: @GAME_ID@ velk_id: @VELK_ID@ game_credential { game_id: "
         "@GAME_ID@ velk_id: @VELK_ID@ key_id: @KEY_ID@ session_key: "
         "\"@SESSION_KEY@\" encrypted_game_ticket: \"@GAME_TICKET@\" "
         "server_random: @SERVER_RANDOM@ } } }"},
        # The platform shows the friend list and live-comment windows it is
        # asked for, and says so (command 109, then event 14000).
        {"on_cmd": 1004, "overlay_result": 0, "repeat": True},
    ]}
# The exit at --run-ms: the default script's end, and a template's too when
# --run-ms was given.
if not template or run_ms_given:
    script["steps"].append(
        {"at_ms": int(run_ms), "send":
         "cmd: VELK_XG_UPDATE_PLATFORM_STATE update_platform_state { "
         "game_id: @GAME_ID@ state: VELK_PLATFORM_STATE_EXIT }"})
def fill(text):
    for name, value in values.items():
        text = text.replace(name, value)
    return text
for step in script["steps"]:
    if "send" in step:
        send = step["send"]
        step["send"] = ([fill(text) for text in send]
                        if isinstance(send, list) else fill(send))
with open(out, "w") as f:
    json.dump(script, f)
PY
then :; else
  # The script's own refusal (status 2) names the file and the reason.
  exit $?
fi
done

# The crash-report service the crash handler and its sender talk to: its
# configuration, host list and uploads (velk_crash_endpoint, when it is
# there), trusted through one bundle with the backend's CA.
bundle="$work/ca/bundle.pem"
{ cat "$ca"; echo; } >"$bundle"
crash_env=()
if [[ -x "$bin/velk_crash_endpoint" ]]; then
  # The host list the handler asks for names the endpoint's own address.
  mkdir -m 700 "$work/crash_reports"
  echo 'var velk_hosts = {"data":[{"domain":"127.0.0.1","ip_list":"127.0.0.1"}]};' \
    >"$work/crash_reports/hosts.js"
  "$bin/velk_crash_endpoint" --make-ca "$work/crash_ca" \
    --store "$work/crash_reports" --ready-file "$work/crash_ready" \
    >"$work/crash_endpoint.log" 2>&1 &
  crash_pid=$!
  for _ in $(seq 100); do
    [[ -s "$work/crash_ready" ]] && break
    kill -0 "$crash_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -s "$work/crash_ready" ]]; then
    crash_url=$(sed -n 1p "$work/crash_ready")
    { cat "$(sed -n 2p "$work/crash_ready")"; echo; } >>"$bundle"
    crash_env=(VELK_CRASH_SERVICE_URL="$crash_url/crash"
      VELK_CRASH_HOST_LIST_URL="$crash_url/bin_res/ossjson/velk_hosts.js")
  else
    echo "$program: the crash-report endpoint did not start (crash reports" \
      "go nowhere):" >&2
    cat "$work/crash_endpoint.log" >&2
  fi
fi

# --- Voice (--voice, --capture-wav) ---
# The run's one voice client listens on a pipe in a folder of its own; each
# player's pipe folder links to it under the name the overlay library
# stand-in is given, so all players reach the same channels. The capture
# stand-in follows the wall clock, as nobody advances it here.
voice_env=()
voice_pipe=velk_sandbox_voice_client
start_voice() {
  local line=
  if [[ -n "$capture_wav" ]]; then
    [[ -r "$capture_wav" && -f "$capture_wav" ]] ||
      fail "--capture-wav $capture_wav: cannot be read"
    [[ -f "$bin/dsound_standin/libdsound.so" ]] ||
      fail "$bin/dsound_standin/libdsound.so: no capture stand-in (see --bin)"
    voice_env+=(VELK_SOUND_CAPTURE_DIR="$bin/dsound_standin"
      VELK_DSOUND_WAV="$(cd "$(dirname "$capture_wav")" && pwd)/$(basename "$capture_wav")"
      VELK_DSOUND_CLOCK=realtime)
  fi
  [[ -n "$voice" ]] || return 0
  [[ -x "$bin/velk_sandbox_voice_client" ]] ||
    fail "$bin/velk_sandbox_voice_client: no such program (see --bin)"
  mkdir -m 700 "$work/voice_pipe"
  VELK_PIPE_DIR="$work/voice_pipe" "$bin/velk_sandbox_voice_client" \
    --pipe="$voice_pipe" >"$work/voice_client.log" 2>&1 &
  voice_pid=$!
  line=$(wait_for_line "$work/voice_client.log" '^listening \(.*\)$' \
    "$voice_pid")
  if [[ -z "$line" ]]; then
    echo "$program: the voice client did not start:" >&2
    cat "$work/voice_client.log" >&2
    exit 1
  fi
  voice_env+=(VELK_SANDBOX_VOICE_CLIENT="$voice_pipe")
  echo "$program: voice client of the run on pipe $voice_pipe"
}
# A player's pipe folder: where its overlay library finds the voice client.
voice_player_pipes() {
  [[ -n "$voice" ]] || return 0
  ln -s "$work/voice_pipe/$voice_pipe" "$1/$voice_pipe"
}
start_voice
# --- end of the voice block ---

# The platform client's limit counts from the game's start: the time-out
# counts from the exit at --run-ms wherever the run adds that exit.
platform_timeout_ms=$((10#$timeout_ms))
if [[ -z "$template" || -n "$run_ms_given" ]]; then
  platform_timeout_ms=$((10#$run_ms + 10#$timeout_ms))
fi
pipe_id=$((game_id + 1500000000))
echo "$program: backend https://127.0.0.1:$port, platform pipe $pipe_id, game $game"
status=0
# The QoS caches go to the run's folder unless set: a library installed in a
# folder the game cannot write keeps none beside itself.
export VELK_QOS_CACHE_DIR=${VELK_QOS_CACHE_DIR:-$work/cache/qos}
export VELK_CRASH_QOS_CACHE_DIR=${VELK_CRASH_QOS_CACHE_DIR:-$work/cache/crash_qos}
# The crash sender's network-quality records go over UDP to loopback, where
# nothing needs to listen. A host name, not an address: the probe library
# asks an address for its server list first, which the sandbox does not
# serve, and the sender would print that failure on every run.
export VELK_CRASH_QOS_UDP_HOST=${VELK_CRASH_QOS_UDP_HOST:-localhost}
export VELK_CRASH_QOS_OLD_UDP_HOST=${VELK_CRASH_QOS_OLD_UDP_HOST:-localhost}
# The desktop's input method: libibus finds its daemon by the address file
# under the user's own configuration folder, which the game's HOME is not;
# the game is told the user's file, unless IBUS_ADDRESS names the daemon.
if [[ -z "${IBUS_ADDRESS:-}${IBUS_ADDRESS_FILE:-}" ]]; then
  ibus_host=unix ibus_display=${WAYLAND_DISPLAY:-0}
  if [[ -z "${WAYLAND_DISPLAY:-}" && "${DISPLAY:-}" == *:* ]]; then
    ibus_host=${DISPLAY%%:*} ibus_display=${DISPLAY#*:}
    ibus_display=${ibus_display%%.*}
  fi
  ibus_machine=$(cat /var/lib/dbus/machine-id 2>/dev/null ||
    cat /etc/machine-id 2>/dev/null || true)
  ibus_file=${XDG_CONFIG_HOME:-$HOME/.config}/ibus/bus/$ibus_machine-${ibus_host:-unix}-$ibus_display
  if [[ -f "$ibus_file" ]]; then export IBUS_ADDRESS_FILE=$ibus_file; fi
fi
# Each player's client hosts its pipes in a folder of its own: the pipe
# names come from the game id, which the players share.
# The player's number reaches the game in VELK_SANDBOX_PLAYER, never in its
# arguments, which are the game's own.
run_player() {
  local player=$1 pipes="$pipes_dir/pipes" player_data=$user_data dlc=()
  local player_env=() notices=()
  shift
  if ((player > 1)); then
    pipes="$pipes_dir/pipes$player"
    mkdir -m 700 "$pipes"
  fi
  player_env=(VELK_SANDBOX_PLAYER="$((first_player - 1 + player))"
    VELK_SANDBOX_PLAYERS="$players")
  if ((players > 1)); then
    player_data="$user_data/player$player"
    # Each player's logs (the text log and the ring) in a folder of its own.
    local log_dir="$player_data/logs"
    [[ -n "${VELK_LOG_DIR:-}" ]] && log_dir="$VELK_LOG_DIR/player$player"
    mkdir -p -m 700 "$log_dir"
    player_env+=(VELK_LOG_DIR="$log_dir")
    # The other players' invitations and room data reach this one as the
    # platform pushes them.
    notices=(--room_notices_for="$((999 + first_player + player))"
      --room_notices_game_id="$game_id"
      --backend_url="https://127.0.0.1:$port" --backend_ca="$ca")
  fi
  voice_player_pipes "$pipes"
  # The DLC lists of the seeds are the platform client's, kept in the
  # player's user data folder as the real client keeps them.
  if ((${#seeds[@]} > 0)); then
    dlc=(--dlc_user_data="$player_data" "${seeds[@]}")
  fi
  env ${crash_env[@]+"${crash_env[@]}"} ${voice_env[@]+"${voice_env[@]}"} \
    ${network_env[@]+"${network_env[@]}"} "${player_env[@]}" \
    VELK_CRASH_QOS_URL="https://127.0.0.1:$port/" \
    VELK_PIPE_DIR="$pipes" VELK_OBJECT_SCOPE="$object_scope.$player" \
    VELK_CA_BUNDLE="$bundle" HOME="$work/home" \
    VELK_SERVER_TIME_URL="https://127.0.0.1:$port/web/server/unix_time" \
    VELK_QOS_ENDPOINT_URL="https://127.0.0.1:$port/" \
    XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
    TMPDIR="$work/tmp" \
    "$bin/velk_sandbox_platform" --pipe_id=$pipe_id \
    --script="$work/script.$player.json" --timeout_ms="$platform_timeout_ms" \
    --launch_record="$game_id" ${dlc[@]+"${dlc[@]}"} \
    ${notices[@]+"${notices[@]}"} \
    --launch="$game" -- "$@"
}
if ((players == 1)); then
  run_player 1 "$@" | tee "$work/platform.1.log" || status=$?
else
  player_pids=()
  for ((player = 1; player <= players; ++player)); do
    (
      set -o pipefail
      run_player "$player" "$@" 2>&1 | tee "$work/platform.$player.log" |
        sed -u "s/^/[player $player] /"
    ) &
    player_pids+=($!)
  done
  for pid in "${player_pids[@]}"; do
    wait "$pid" || { s=$?; ((status == 0)) && status=$s; }
  done
fi
# The backend's last lines reach the terminal before the closing line.
kill "$backend_pid" 2>/dev/null || true
# The backend ends with 0 on SIGTERM; anything else (a crash, a sanitizer's
# exit code) is a failure of the run.
backend_status=0
wait "$backend_pid" 2>/dev/null || backend_status=$?
backend_pid=
sleep 0.2
if ((status != 0)); then
  echo "$program: the platform client ended with status $status" >&2
  exit "$status"
fi
if ((backend_status != 0)); then
  echo "$program: the sandbox backend ended with status $backend_status" >&2
  exit 1
fi
for ((player = 1; player <= players; ++player)); do
  # Named as the game itself is told (VELK_SANDBOX_PLAYER).
  number=$((first_player - 1 + player))
  if grep -q '"event":"timed_out"' "$work/platform.$player.log"; then
    if [[ -z "$template" || -n "$run_ms_given" ]]; then
      echo "$program: the game of player $number was still running" \
        "--timeout-ms=$timeout_ms ms after the exit at --run-ms=$run_ms; it" \
        "was ended" >&2
    else
      echo "$program: the game of player $number was still running" \
        "--timeout-ms=$timeout_ms ms after its start (the template holds no" \
        "exit of --run-ms); it was ended" >&2
    fi
    exit 1
  fi
  if ! grep -q '"code":0,"event":"game_exited"' "$work/platform.$player.log"; then
    echo "$program: the game of player $number did not" \
      "exit cleanly (see its" \
      "game_exited line)" >&2
    exit 1
  fi
done
