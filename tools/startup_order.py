#!/usr/bin/env python3
"""The list of functions a game's start runs in the SDK library.

The library is linked with these functions placed together at the start of
its code (sdk/CMakeLists.txt): a game's thread that runs a function whose code
page is not mapped yet takes a fault, and spread over the whole library the
start-up's few thousand functions cost it about fifty of them, each mapping a
window of pages of which it uses few.

  startup_order.py make BIN_DIR [OUT]
      Runs bench/startup_bench's first-event row from BIN_DIR under callgrind,
      keeps the profiles of the first games that reached their first event
      (VelkPrepareEnvironment, VelkInitialize, a first call and its answer),
      and writes the library's functions they ran to OUT (default
      sdk/startup_order.txt), one linker name a line, sorted.
  startup_order.py check LIBRARY LIST
      Fails when too few of the listed functions are in LIBRARY (the list
      wants making again), or when the library was linked with the list and
      they are not together at the start of its code.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LIBRARY_NAME = "libvelk_sdk_lumora_platform"
GAMES_KEPT = 4
MAKE_TIMEOUT_S = 900
# Below this share of listed functions found in the library, the list is
# stale: the code it names was renamed or removed since it was made.
MIN_FOUND = 0.9


def names_in_profile(path):
    """The library's functions a callgrind profile ran (names as linked)."""
    objects, functions, current, ran = {}, {}, None, set()
    entry = re.compile(r"(c?ob|c?fn)=\((\d+)\)(?: (.*))?$")
    with open(path, errors="replace") as profile:
        for line in profile:
            found = entry.match(line.rstrip("\n"))
            if not found:
                continue
            kind, key, name = found.groups()
            table = objects if kind.endswith("ob") else functions
            if name:
                table[key] = name
            if kind == "ob":
                current = objects.get(key)
            elif kind == "fn" and current and LIBRARY_NAME in current:
                function = functions.get(key, "")
                # Callgrind tells a recursion's levels apart with a suffix.
                function = function.split("'")[0]
                if function and not function.startswith("0x"):
                    ran.add(function)
    return ran


def first_event_profiles(folder):
    """Profiles of games that ran to their first event and ended."""
    kept = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        try:
            with open(path, "rb") as profile:
                head = profile.read(4096)
                # A profile is whole once its totals line, the last, is in.
                profile.seek(max(0, os.path.getsize(path) - 4096))
                tail = profile.read()
        except OSError:
            continue
        if b"--first_event" in head and b"totals:" in tail:
            kept.append(path)
    return kept


def make(bin_dir, out):
    bench = os.path.join(bin_dir, "startup_bench")
    if not shutil.which("valgrind"):
        sys.exit("startup_order.py: valgrind is not installed")
    folder = tempfile.mkdtemp(prefix="velk_startup_order_")
    env = dict(os.environ)
    env.setdefault("XDG_RUNTIME_DIR", tempfile.mkdtemp(prefix="velk-order-"))
    command = [
        "valgrind", "--tool=callgrind", "--trace-children=yes",
        "--trace-children-skip-by-arg=*--load_only*", "--demangle=no",
        "--callgrind-out-file=" + os.path.join(folder, "game.%p"), bench,
        "--benchmark_filter=BM_FirstEventRatioToLoad"
    ]
    run = subprocess.Popen(command,
                           env=env,
                           stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL,
                           start_new_session=True)
    deadline = time.monotonic() + MAKE_TIMEOUT_S
    profiles = []
    try:
        while time.monotonic() < deadline and run.poll() is None:
            profiles = first_event_profiles(folder)
            if len(profiles) >= GAMES_KEPT:
                break
            time.sleep(2)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    profiles = first_event_profiles(folder)
    if not profiles:
        sys.exit("startup_order.py: no game reached its first event")
    ran = set()
    for profile in profiles:
        ran |= names_in_profile(profile)
    shutil.rmtree(folder, ignore_errors=True)
    with open(out, "w") as listing:
        for name in sorted(ran):
            listing.write(name + "\n")
    print(f"{len(ran)} functions from {len(profiles)} games to {out}")


def code_symbols(library):
    """The library's defined functions: name -> (address, size)."""
    listing = subprocess.run(["nm", "-S", "--defined-only", library],
                             check=True,
                             capture_output=True,
                             text=True).stdout
    symbols = {}
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwW":
            symbols[fields[3]] = (int(fields[0], 16), int(fields[1], 16))
    return symbols


def linked_with_lld(library):
    comment = subprocess.run(["readelf", "-p", ".comment", library],
                             capture_output=True,
                             text=True).stdout
    return "LLD" in comment


def check(library, listing):
    with open(listing) as names:
        wanted = [line.strip() for line in names if line.strip()]
    symbols = code_symbols(library)
    found = [symbols[name] for name in wanted if name in symbols]
    share = len(found) / len(wanted) if wanted else 0
    if share < MIN_FOUND:
        sys.exit(f"{listing}: {len(found)} of {len(wanted)} functions are in "
                 f"{library}; make it again: tools/startup_order.py make "
                 f"BIN_DIR")
    if not linked_with_lld(library):
        print(f"{library} was linked without the list (no lld)")
        return
    # Together: the listed functions' span holds little else.
    start = min(address for address, _ in found)
    end = max(address + size for address, size in found)
    listed = sum(size for _, size in found)
    if listed < 0.9 * (end - start):
        sys.exit(f"{library}: the listed functions are spread over "
                 f"{end - start} bytes for {listed} of their own")
    print(f"{len(found)} of {len(wanted)} functions together in "
          f"{end - start} bytes")


def main(argv):
    if len(argv) >= 2 and argv[0] == "make":
        make(argv[1], argv[2] if len(argv) > 2 else os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "sdk",
            "startup_order.txt"))
    elif len(argv) == 3 and argv[0] == "check":
        check(argv[1], argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
