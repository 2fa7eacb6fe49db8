#!/usr/bin/env python3
"""Runs the managed sample game through velk_sandbox_run and checks its
steps, one JSON line each, and the platform's record of the playing state
the game set. With --installed it installs the build into a fresh prefix
and runs the sample as a managed developer would: built by the installed
script from the installed C# files alone."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile


STEPS = ["prepare", "initialize", "warning_callback", "null_object", "game_id",
         "playing_state", "error_string", "player", "cloud_write", "cloud_read",
         "friends", "voice_channel", "floating_window", "helpers", "event", "frames",
         "finalize"]


# Game ids of their own: a game id's launch record is one per user, and other
# tests run games of id 2100 at the same time.
BUILD_GAME_ID = 2611
INSTALLED_GAME_ID = 2612


def run_in_build(bin_dir):
    run = os.path.join(bin_dir, "velk_sandbox_run")
    game = os.path.join(bin_dir, "velk_managed_game")
    seed = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "backend",
                        "sample_seed.json")
    env = dict(os.environ, VELK_SAMPLE_GAME_ID=str(BUILD_GAME_ID))
    return subprocess.run([run, "--game-id=%d" % BUILD_GAME_ID, "--run-ms=8000", "--voice",
                           "--seed=" + seed, game],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=100, text=True, env=env), BUILD_GAME_ID


def run_installed(build_dir):
    prefix = tempfile.mkdtemp(prefix="velk_managed_")
    try:
        subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        script = os.path.join(prefix, "share", "velk", "managed", "sample",
                              "run_managed_sample.sh")
        seed = os.path.join(prefix, "share", "velk", "sample_seed.json")
        env = dict(os.environ, VELK_SAMPLE_GAME_ID=str(INSTALLED_GAME_ID))
        return subprocess.run([script, "--run-ms=8000", "--voice", "--seed=" + seed],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=150,
                              text=True, env=env), INSTALLED_GAME_ID
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", help="the build's bin folder")
    parser.add_argument("--installed", metavar="BUILD_DIR",
                        help="install this build and run the installed sample")
    args = parser.parse_args()
    proc, game_id = run_installed(args.installed) if args.installed else run_in_build(args.bin)
    print(proc.stdout)
    failures = []
    if proc.returncode != 0:
        failures.append("velk_sandbox_run exited with %d" % proc.returncode)
    steps = {}
    order = []
    playing_state_sent = False
    for line in proc.stdout.splitlines():
        start = line.find("{")
        if start < 0:
            continue
        try:
            record = json.loads(line[start:])
        except ValueError:
            continue
        if "step" in record:
            order.append(record["step"])
            steps.setdefault(record["step"], []).append(record)
        elif record.get("cmd") == 1038 and "1000100" in record.get("text", ""):
            playing_state_sent = True
    for name in STEPS:
        if name not in steps:
            failures.append("no step " + name)
        elif not all(r["ok"] for r in steps[name]):
            failures.append("step %s failed: %s" % (name, steps[name]))
    if order and order[0] != "prepare":
        failures.append("first step %s" % order[0])
    if "null_object" in steps:
        r = steps["null_object"][0]
        if r["level"] != 0 or r["text"] != "velk::IVelkGameServer * jarg1 is null!":
            failures.append("warning callback got %s" % r)
    if "game_id" in steps and steps["game_id"][0]["game_id"] != game_id:
        failures.append("game id %s" % steps["game_id"][0])
    if "player" in steps and steps["player"][0]["velk_id"] != 1001:
        failures.append("player id %s" % steps["player"][0])
    if "cloud_read" in steps and steps["cloud_read"][0]["read"] != "610062ff63":
        failures.append("cloud file read back %s" % steps["cloud_read"][0])
    if "friends" in steps and not steps["friends"][0]["names"]:
        failures.append("no friend names %s" % steps["friends"][0])
    if "helpers" in steps:
        # Every factory getter hands out its helper.
        unexpected = set(steps["helpers"][0]["null"])
        if unexpected:
            failures.append("null helpers: %s" % sorted(unexpected))
    if "event" in steps and steps["event"][-1]["state"] != 3:
        failures.append("last event 2 read state %s" % steps["event"][-1]["state"])
    if not playing_state_sent:
        failures.append("no command 1038 carrying 1000100 reached the platform")
    for f in failures:
        print("FAILED: " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
