#!/usr/bin/env bash
# A test network of its own on one machine: two homes, each behind a NAT
# router of a kind, on a public side that holds the sandbox's network
# stand-ins, with delay and jitter on each router's link (vde_switch and
# wirefilter), loss in the routers (nftables) and a cut of player 1's link.
# Two players of package/network_game run there by the installed
# velk_sandbox_run, one in each home, and play for a while.
#
#   net_lab.sh PREFIX GAME PATH NAT CUT_S GAME_ID [--delay=D] [--loss=PCT]
#              [--lose-entry] [--megabyte=ROUNDS --enet=PROGRAM]
#
# PREFIX is the installed package, GAME the two-player game built on it,
# PATH direct or relay, NAT the kind of both routers: eim (endpoint-
# independent mapping and filtering: every outside sender reaches the
# home), port_restricted (the router's masquerade: only the peer a home
# sent to answers) or symmetric (a new random port for every peer); or lan:
# player 1 plays on the public side itself, its velk_sandbox_run serving the
# stand-ins there (--network-ip), as a machine of a LAN does for another,
# and player 2 joins from behind a port-restricted router. CUT_S seconds of
# player 1's link (player 2's on a lan) are cut once both play (0: none). Every
# namespace, process and folder it makes goes at the end, whatever
# happened. Exit status 0 when both players passed every check, 77 (with
# one line saying why) where it cannot run here: not root, or a tool
# missing. With VELK_NET_LAB_KEEP=DIR in the environment a run that fails
# first copies its folder (the players' output and log files, the
# stand-ins' logs, the checker's verdict) into DIR and says where.
#
# --delay: wirefilter's delay of each link each way (its -d: MS or MS+JITTER;
# 20+5 by default, 0 for none); --loss: the routers' loss each way in
# percent (1 by default). --lose-entry: player 1's router also loses the
# first datagram of 97 UDP bytes (117 IP bytes) from the stand-ins' address
# to its home: the relay's notice that player 2 entered player 1's channel,
# the one package of the direct path's set-up that no request brings back
# (not with NAT lan, which has no router of player 1). --megabyte: instead of the long game, ROUNDS
# timed rounds of one 1 MB reliable message from player 1's home to player
# 2's, the game's (two_players --megabyte-file) and ENet's (PROGRAM, bench's
# net_lab_enet, straight from home to home through the same routers and
# links) in turns, each side first in every other round; the first round
# of each warms up and is not counted. One line a round, "net_lab: megabyte
# round K: ours US us, enet US us", and at the end their medians. Needs NAT
# eim (ENet's server sits in player 2's home) and no cut.
#
# Only the namespaces it makes carry traffic: the public side
# (198.18.0.0/24, the addresses kept for network tests) and each home's
# own side (10.0.N.0/24); none of them has a route anywhere else.
set -euo pipefail

prefix=$1 game=$2 path=$3 nat=$4 cut_s=$5 game_id=$6
shift 6
delay=20+5 loss=1 megabyte=0 enet= lose_entry=0
for arg in "$@"; do
  case "$arg" in
    --delay=*) delay=${arg#*=} ;;
    --loss=*) loss=${arg#*=} ;;
    --lose-entry) lose_entry=1 ;;
    --megabyte=*) megabyte=${arg#*=} ;;
    --enet=*) enet=${arg#*=} ;;
    *) echo "net_lab: unknown argument $arg" >&2; exit 2 ;;
  esac
done
skip() {
  echo "net_lab: skipped: $*"
  exit 77
}
((EUID == 0)) || skip "network namespaces need root"
for tool in ip nft vde_switch wirefilter setsid python3; do
  command -v "$tool" >/dev/null || skip "$tool is missing (tools/install_deps.sh)"
done
case "$path" in direct | relay) ;; *) echo "net_lab: PATH $path" >&2; exit 2 ;; esac
case "$nat" in eim | port_restricted | symmetric | lan) ;;
  *) echo "net_lab: NAT $nat" >&2; exit 2 ;; esac
[[ -x "$prefix/bin/velk_sandbox_run" && -x "$game" ]] ||
  { echo "net_lab: no installed package at $prefix or no game $game" >&2; exit 1; }
if ((lose_entry)) && [[ $nat == lan ]]; then
  echo "net_lab: --lose-entry needs a router of player 1, not NAT lan" >&2
  exit 2
fi
if ((megabyte > 0)); then
  [[ $nat == eim && $cut_s == 0 && -x "$enet" ]] ||
    { echo "net_lab: --megabyte needs NAT eim, no cut and --enet" >&2; exit 2; }
fi

# Names of this run alone: tests side by side never share a namespace.
tag=vl$(printf '%x%04x' "$$" "$RANDOM")
pub=$tag-pub
namespaces=("$pub" "$tag-r1" "$tag-r2" "$tag-h1" "$tag-h2")
work=$(mktemp -d "${TMPDIR:-/tmp}/velk_net_lab.XXXXXX")
chmod 755 "$work"
watchdog=
cleanup() {
  local status=$? ns pid pids=()
  # Every step of it runs, whatever one of them answers.
  set +e
  [[ -n "$watchdog" ]] && kill "$watchdog" "$(cat "$work/watchdog.pid")" 2>/dev/null
  # Every process of the lab runs in one of its namespaces.
  for ns in "${namespaces[@]}"; do
    ip netns pids "$ns" 2>/dev/null | while read -r pid; do echo "$pid"; done
  done >"$work/pids" 2>/dev/null || true
  mapfile -t pids <"$work/pids" 2>/dev/null || true
  for pid in ${pids[@]+"${pids[@]}"}; do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 30); do
    local alive=0
    for pid in ${pids[@]+"${pids[@]}"}; do
      kill -0 "$pid" 2>/dev/null && alive=1
    done
    ((alive == 0)) && break
    sleep 0.1
  done
  for pid in ${pids[@]+"${pids[@]}"}; do kill -KILL "$pid" 2>/dev/null || true; done
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  # A failed run's logs stay for whoever places the failure.
  if ((status != 0)) && [[ -n "${VELK_NET_LAB_KEEP:-}" ]]; then
    local kept=$VELK_NET_LAB_KEEP/$path-$nat-cut$cut_s-$tag
    mkdir -p "$VELK_NET_LAB_KEEP"
    cp -r "$work" "$kept" && echo "net_lab: this run's folder kept in $kept" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

in_ns() {
  local ns=$1
  shift
  ip netns exec "$ns" "$@"
}

# --- The network ---
for ns in "${namespaces[@]}"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
done
ip -n "$pub" link add br0 type bridge
ip -n "$pub" link set br0 up
# The stand-ins' two addresses.
ip -n "$pub" addr add 198.18.0.1/24 dev br0
ip -n "$pub" addr add 198.18.0.2/24 dev br0
# Each router's link to the public side passes a hub and a wirefilter that
# delays both directions (by 15 to 25 ms unless --delay says otherwise).
filter=()
[[ $delay == 0 ]] || filter=(-d "$delay")
for n in 1 2; do
  router=$tag-r$n home=$tag-h$n
  ip -n "$router" link add wan0 type veth peer name r$n netns "$pub"
  ip -n "$pub" link add link$n type bridge
  ip -n "$pub" tuntap add tapa$n mode tap
  ip -n "$pub" tuntap add tapb$n mode tap
  ip -n "$pub" link set r$n master link$n
  ip -n "$pub" link set tapa$n master link$n
  ip -n "$pub" link set tapb$n master br0
  for dev in r$n link$n tapa$n tapb$n; do ip -n "$pub" link set "$dev" up; done
  ip -n "$router" addr add 198.18.0.1$n/24 dev wan0
  ip -n "$router" link set wan0 up
  ip -n "$router" link add lan0 type veth peer name eth0 netns "$home"
  ip -n "$router" addr add 10.0.$n.1/24 dev lan0
  ip -n "$router" link set lan0 up
  ip -n "$home" addr add 10.0.$n.2/24 dev eth0
  ip -n "$home" link set eth0 up
  ip -n "$home" route add default via 10.0.$n.1
  in_ns "$router" sysctl -q -w net.ipv4.ip_forward=1
  in_ns "$pub" vde_switch --daemon --hub --tap tapa$n --sock "$work/switch$n" \
    --pidfile "$work/switch$n.pid" </dev/null >"$work/switch$n.log" 2>&1
  in_ns "$pub" setsid -f sh -c \
    "sleep infinity | wirefilter -v $work/switch$n:tap://tapb$n ${filter[*]}" \
    </dev/null >"$work/wirefilter$n.log" 2>&1
  # The NAT, and 1 % loss each way in the router (or --loss).
  inbound= kind=$nat entry=
  if ((lose_entry && n == 1)); then
    # The quota holds the first such datagram only: its 117 bytes stay below
    # the 200, the next one's would not.
    entry="chain entry { type filter hook forward priority -20;"
    entry+=" iif wan0 ip saddr 198.18.0.1 udp length 97 quota until 200 bytes"
    entry+=" drop; }"
  fi
  [[ $nat == lan ]] && kind=port_restricted
  case "$kind" in
    eim) mapping="oif wan0 snat to 198.18.0.1$n"
      inbound="chain in { type nat hook prerouting priority dstnat; iif wan0 dnat to 10.0.$n.2; }" ;;
    port_restricted) mapping="oif wan0 masquerade" ;;
    symmetric) mapping="oif wan0 masquerade random" ;;
  esac
  in_ns "$router" nft -f - <<NFT
table ip lab {
  chain out { type nat hook postrouting priority srcnat; $mapping; }
  $inbound
  chain loss { type filter hook forward priority 0; numgen random mod 100 < $loss drop; }
  chain cut { type filter hook forward priority -10; }
  $entry
}
NFT
done
# The hubs and wirefilters stand before anything goes through them.
for n in 1 2; do
  for _ in $(seq 50); do
    [[ -S "$work/switch$n/ctl" ]] && break
    sleep 0.1
  done
done

# Prints the first group of `pattern` in `file` once it is there (10 s).
wait_for() {
  local file=$1 pattern=$2 found=
  for _ in $(seq 100); do
    # The file may not be there yet: its writer starts in the background.
    found=$(sed -n "s|$pattern|\1|p" "$file" 2>/dev/null | head -n 1 || true)
    [[ -n "$found" ]] && break
    sleep 0.1
  done
  [[ -n "$found" ]] || { echo "net_lab: no '$pattern' in $file:" >&2; cat "$file" >&2; exit 1; }
  echo "$found"
}
bin=$prefix/bin
# The stand-ins of the public side, on its two addresses.
start_stand_ins() {
  in_ns "$pub" "$bin/velk_sandbox_nat" --ip 198.18.0.1 \
    --port-file "$work/nat.json" >"$work/nat.log" 2>&1 &
  in_ns "$pub" "$bin/velk_sandbox_stun" --ip 198.18.0.1 --second-ip 198.18.0.2 \
    --mode open --port-file "$work/stun.json" >"$work/stun.log" 2>&1 &
  online=$(wait_for "$work/nat.json" '^{"online_port":\([0-9]*\),.*')
  relay=$(wait_for "$work/nat.json" '.*"relay_port":\([0-9]*\)}$')
  stun=$(wait_for "$work/stun.json" '^{"port":\([0-9]*\)}$')
  in_ns "$pub" "$bin/velk_sandbox_relay" --ip 198.18.0.1 --port 0 \
    --config stun_server_domain=198.18.0.1 --config "stun_server_port=$stun" \
    --relay_server 198.18.0.2 </dev/null >"$work/relay.log" 2>&1 &
  cluster=$(wait_for "$work/relay.log" '^listening 198\.18\.0\.1:\([0-9]*\)$')
}

# --- The megabyte rounds (--megabyte) ---
# Prints the microseconds from `who`'s "megabyte K sent at" line in
# `from` to the "megabyte K arrived at" line in `to` once both are there.
round_us() {
  local from=$1 to=$2 who=$3 k=$4 sent arrived
  sent=$(wait_for "$from" "^$who: megabyte $k sent at \([0-9]*\)$")
  arrived=$(wait_for "$to" "^$who: megabyte $k arrived at \([0-9]*\)$")
  echo $((arrived - sent))
}
megabyte_rounds() {
  local k ours_us enet_us ours_all=() enet_all=()
  : >"$work/round"
  : >"$work/enet_round"
  chmod 644 "$work/round" "$work/enet_round"
  in_ns "$tag-h2" "$enet" serve 10.0.2.2 7777 "$work/enet_round" \
    >"$work/enet_server.log" 2>&1 &
  in_ns "$tag-h1" "$enet" send 198.18.0.12 7777 "$work/enet_round" 1048576 \
    >"$work/enet_client.log" 2>&1 &
  wait_for "$work/enet_client.log" '^net_lab_enet: \(ready\)$' >/dev/null
  # Both players log in and open their session (within 40 s).
  for n in 1 2; do
    for _ in $(seq $((warm_s * 10))); do
      grep -q '^two_players: megabyte ready' "$work/player$n.log" && break
      sleep 0.1
    done
    grep -q '^two_players: megabyte ready' "$work/player$n.log" ||
      { echo "net_lab: player $n never ready:" >&2; cat "$work/player$n.log" >&2; exit 1; }
  done
  for k in $(seq $((megabyte + 1))); do
    if ((k % 2)); then
      echo "$k" >"$work/round"
      ours_us=$(round_us "$work/player1.log" "$work/player2.log" two_players "$k")
      echo "$k" >"$work/enet_round"
      enet_us=$(round_us "$work/enet_client.log" "$work/enet_server.log" \
        net_lab_enet "$k")
    else
      echo "$k" >"$work/enet_round"
      enet_us=$(round_us "$work/enet_client.log" "$work/enet_server.log" \
        net_lab_enet "$k")
      echo "$k" >"$work/round"
      ours_us=$(round_us "$work/player1.log" "$work/player2.log" two_players "$k")
    fi
    ((k == 1)) && continue
    echo "net_lab: megabyte round $k: ours $ours_us us, enet $enet_us us"
    ours_all+=("$ours_us") enet_all+=("$enet_us")
  done
  echo end >"$work/round"
  echo end >"$work/enet_round"
  python3 - "${ours_all[*]}" "${enet_all[*]}" <<'PY'
import statistics, sys
ours = [int(x) for x in sys.argv[1].split()]
enet = [int(x) for x in sys.argv[2].split()]
o, e = statistics.median(ours), statistics.median(enet)
print("net_lab: megabyte medians: ours %.1f ms (%.1f-%.1f), enet %.1f ms "
      "(%.1f-%.1f), ratio %.2f" % (o / 1e3, min(ours) / 1e3, max(ours) / 1e3,
                                   e / 1e3, min(enet) / 1e3, max(enet) / 1e3,
                                   o / e))
PY
}

# --- The players ---
# One in each home (or player 1 on the public side), each under a
# velk_sandbox_run of its own, started in the background.
warm_s=40 after_s=40
stream_ms=$(((warm_s + cut_s + after_s) * 1000))
game_args=(--stream-ms="$stream_ms" --cut-file="$work/cut")
# The game's own end follows the cut's: after_s of play once the link is
# back, however soon the players met (warm_s is only their bound).
((cut_s == 0)) || game_args+=(--after-ms=$((after_s * 1000)))
((megabyte == 0)) ||
  game_args=(--megabyte-file="$work/round" --deadline-ms="$stream_ms")
player_pids=()
: >"$work/cut"
chmod 644 "$work/cut"
start_player() {
  local n=$1 ns=$2
  shift 2
  mkdir -m 700 "$work/runtime$n" "$work/tmp$n" "$work/log$n"
  in_ns "$ns" env XDG_RUNTIME_DIR="$work/runtime$n" TMPDIR="$work/tmp$n" \
    VELK_LOG_DIR="$work/log$n" \
    "$bin/velk_sandbox_run" --network="$path" --first-player="$n" "$@" \
    --game-id="$game_id" --run-ms=$((stream_ms + 30000)) \
    --timeout-ms=$((stream_ms + 60000)) "$game" -- --game-id="$game_id" \
    "${game_args[@]}" \
    >"$work/player$n.log" 2>&1 &
  player_pids[n]=$!
}
cut_router=$tag-r1 cut_player=1
if [[ $nat == lan ]]; then
  # Player 1's run serves, and says where.
  cut_router=$tag-r2 cut_player=2
  start_player 1 "$pub" --network-ip=198.18.0.1,198.18.0.2
  served='^velk_sandbox_run: network [a-z]* (run mode [0-9]*): NAT online'
  served+=' 198\.18\.0\.1:\([0-9]*\), channel relay 198\.18\.0\.1:\([0-9]*\),'
  served+=' relay cluster 198\.18\.0\.1:\([0-9]*\), STUN 198\.18\.0\.1:\([0-9]*\)$'
  wait_for "$work/player1.log" "$served" >/dev/null
  read -r online relay cluster stun < <(sed -n "s|$served|\1 \2 \3 \4|p" \
    "$work/player1.log" | head -n 1)
else
  start_stand_ins
fi
echo "net_lab: $path path behind $nat routers, cut ${cut_s} s: NAT online" \
  "198.18.0.1:$online, channel relay :$relay, relay cluster :$cluster," \
  "STUN :$stun"
joining=(--nat-online="198.18.0.1:$online" --channel-relay="198.18.0.1:$relay"
  --relay-cluster="198.18.0.1:$cluster" --stun-host=198.18.0.1)
[[ $nat == lan ]] || start_player 1 "$tag-h1" "${joining[@]}"
start_player 2 "$tag-h2" "${joining[@]}"
# The players end before CTest's 300 s would kill the script, so that its
# clean-up always runs.
(
  sleep $((280 - SECONDS)) &
  echo $! >"$work/watchdog.pid"
  wait $!
  echo "net_lab: out of time, the players are stopped" >&2
  kill -TERM "${player_pids[@]}" 2>/dev/null
) &
watchdog=$!
if ((megabyte > 0)); then
  megabyte_rounds
  exit 0
fi
# Both play (each has the other's reliable packages) before the cut.
playing() {
  grep -q 'two_players: at [0-9]* s: .* got reliable [1-9]' "$work/player$1.log"
}
for _ in $(seq $((warm_s * 10))); do
  playing 1 && playing 2 && break
  sleep 0.1
done
if ((cut_s > 0)); then
  sleep 3
  echo cut >"$work/cut"
  in_ns "$cut_router" nft add rule ip lab cut drop
  echo "net_lab: player $cut_player's link cut for $cut_s s"
  sleep "$cut_s"
  in_ns "$cut_router" nft flush chain ip lab cut
  echo over >"$work/cut"
  echo "net_lab: player $cut_player's link back"
fi
status=0
for n in 1 2; do
  wait "${player_pids[n]}" || status=1
done

# --- The verdict ---
for n in 1 2; do
  echo "--- player $n"
  grep -a 'two_players: \|velk_sandbox_run: ' "$work/player$n.log" |
    grep -av '^\[backend\]' | tail -n 60
done
# What one player missed, the other's 16002 must have told (net_lab_check.py).
python3 "$(dirname "$0")/net_lab_check.py" "$work/player1.log" "$work/player2.log" \
  >"$work/verdict" || status=1
cat "$work/verdict"
for n in 1 2; do
  grep -q 'two_players: all checks passed' "$work/player$n.log" || status=1
done
if ((status != 0)); then
  echo "net_lab: FAILED; the stand-ins' last lines:" >&2
  tail -n 5 "$work/nat.log" "$work/relay.log" >&2 || true
fi
exit "$status"
