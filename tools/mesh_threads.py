#!/usr/bin/env python3
"""CPU and wake-ups a second per thread of one mesh player, turn by turn.

Reads the schedule of network_pair_game --mesh from its rendezvous folder
(the start time player 1 writes) and samples
/proc/PID/task/TID/{stat,status,schedstat} of one player over the middle of each
state turn, then prints, per thread, the CPU (user + system) and the
voluntary and involuntary context switches a second, the turns of a kind
summed. The library's threads carry the program's name, so each is shown
by its place in the order of creation (1 is the game thread) and the
system call it was waiting in at the samples (poll: the direct worker or
the relay worker; futex: the pool, the logger or a timer; read: a pipe's
read thread).

  tools/mesh_threads.py --rendezvous=DIR --player=N [--turn-ms=3000]
      [--cpu-rounds=6] [--margin-ms=300]

Pass the same --turn-ms and --cpu-rounds the game was given. Run it while
the players meet; it waits for the start file and the player's process.
"""

import argparse
import collections
import os
import sys
import time

GAP_S = 0.3  # the game's gap between turns
TICK = os.sysconf("SC_CLK_TCK")


def find_player(player, rendezvous=None):
    """The pid of the mesh game whose VELK_SANDBOX_PLAYER is `player`; with
    `rendezvous`, only one of that meeting (other runs may share the
    machine)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().split(b"\0")
            if not cmd or not cmd[0].endswith(b"network_pair_game"):
                continue
            if b"--mesh" not in cmd:
                continue
            if (rendezvous is not None and
                    f"--rendezvous={rendezvous}".encode() not in cmd):
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
            if f"VELK_SANDBOX_PLAYER={player}".encode() in env:
                return int(pid)
        except OSError:
            continue
    return None


# x86-64 numbers of the calls a waiting thread of the library sits in.
SYSCALLS = {0: "read", 7: "poll", 23: "select", 35: "nanosleep",
            45: "recvfrom", 202: "futex", 230: "clock_nanosleep",
            232: "epoll_wait", 270: "pselect6", 271: "ppoll", 281: "epoll_pwait"}


def waiting_in(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/syscall") as f:
            word = f.read().split()[0]
    except (OSError, IndexError):
        return "?"
    if word == "running":
        return "running"
    try:
        return SYSCALLS.get(int(word), word)
    except ValueError:
        return word


def sample(pid):
    """{tid: (start_ticks, cpu_seconds, voluntary, involuntary, waiting_in)}"""
    out = {}
    base = f"/proc/{pid}/task"
    try:
        tids = os.listdir(base)
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"{base}/{tid}/stat") as f:
                stat = f.read()
            with open(f"{base}/{tid}/status") as f:
                status = f.read()
        except OSError:
            continue
        # The name sits in parentheses and may hold spaces; skip past it.
        fields = stat[stat.rindex(")") + 2:].split()
        started = int(fields[19])
        cpu = (int(fields[11]) + int(fields[12])) / TICK
        # The scheduler's own count, in nanoseconds, where the kernel keeps
        # it: the ticks above are 10 ms each.
        try:
            with open(f"{base}/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            pass
        vol = invol = 0
        for line in status.splitlines():
            if line.startswith("voluntary_ctxt_switches:"):
                vol = int(line.split()[1])
            elif line.startswith("nonvoluntary_ctxt_switches:"):
                invol = int(line.split()[1])
        out[tid] = (started, cpu, vol, invol, waiting_in(pid, tid))
    return out


def schedule(start_s, turn_s, cpu_rounds):
    """[(kind, begin, end)] of the idle and state turns, monotonic seconds."""
    turns = [("idle", turn_s)]
    for r in range(cpu_rounds):
        pair = ["ours", "udp"] if r % 2 == 0 else ["udp", "ours"]
        turns += [(k, turn_s) for k in pair]
    at = start_s
    out = []
    for kind, length in turns:
        out.append((kind, at, at + length))
        at += length + GAP_S
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rendezvous", required=True)
    parser.add_argument("--player", type=int, default=3)
    parser.add_argument("--turn-ms", type=int, default=3000)
    parser.add_argument("--cpu-rounds", type=int, default=6)
    parser.add_argument("--margin-ms", type=int, default=300)
    args = parser.parse_args()

    start_file = os.path.join(args.rendezvous, "start")
    deadline = time.monotonic() + 200
    start_ns = 0
    while time.monotonic() < deadline:
        try:
            with open(start_file) as f:
                start_ns = int(f.read().split()[0])
            break
        except (OSError, ValueError, IndexError):
            time.sleep(0.1)
    pid = find_player(args.player, args.rendezvous)
    if not start_ns or pid is None:
        sys.exit("mesh_threads: no start file or no such player")

    margin = args.margin_ms / 1e3
    totals = collections.defaultdict(
        lambda: collections.defaultdict(lambda: [0.0, 0, 0]))
    seconds = collections.defaultdict(float)
    seen = {}  # tid: (start, calls waited in)
    for kind, begin, end in schedule(start_ns / 1e9, args.turn_ms / 1e3,
                                     args.cpu_rounds):
        first_at, last_at = begin + margin, end - margin
        now = time.monotonic()
        if now > first_at:
            continue
        time.sleep(first_at - now)
        first = sample(pid)
        time.sleep(max(0.0, last_at - time.monotonic()))
        last = sample(pid)
        seconds[kind] += last_at - first_at
        for tid, (started, cpu, vol, invol, call) in last.items():
            if tid not in first:
                continue
            calls = seen.setdefault(tid, (started, set()))[1]
            calls.update({call, first[tid][4]})
            row = totals[kind][tid]
            row[0] += cpu - first[tid][1]
            row[1] += vol - first[tid][2]
            row[2] += invol - first[tid][3]

    order = sorted(seen, key=lambda t: (seen[t][0], int(t)))
    label = {t: "%2d %s" % (i + 1, "/".join(sorted(seen[t][1] - {"running"})))
             for i, t in enumerate(order)}
    names = order
    kinds = [k for k in ("idle", "ours", "udp") if seconds[k] > 0]
    print(f"player {args.player} (pid {pid}); per second, turns summed: "
          "CPU ms / voluntary wakes / involuntary switches")
    print("%-22s" % "thread" + "".join("%26s" % k for k in kinds))
    for name in names + ["(all)"]:
        cells = []
        for kind in kinds:
            if name == "(all)":
                rows = totals[kind].values()
                cpu = sum(r[0] for r in rows)
                vol = sum(r[1] for r in rows)
                invol = sum(r[2] for r in rows)
            else:
                cpu, vol, invol = totals[kind].get(name, [0.0, 0, 0])
            s = seconds[kind]
            cells.append("%9.2f %8.0f %7.0f" %
                         (cpu * 1e3 / s, vol / s, invol / s))
        print("%-22s" % label.get(name, name)[:22] +
              "".join("%26s" % c for c in cells))


if __name__ == "__main__":
    main()
