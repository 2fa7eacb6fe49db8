#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test.
set -euo pipefail
usage() {
  cat <<'USAGE'
Usage: tools/test.sh [cmake configure arguments...]
       tools/test.sh --help

Installs the Debian packages the build needs, configures into $VELK_BUILD_DIR
(default build), builds and tests with $VELK_JOBS jobs (default: every core; the
build takes fewer when the free memory would not hold that many compilers),
builds the reference of sdk/public
(Doxygen, into $VELK_BUILD_DIR/docs/html; an undocumented public member fails
it), runs the static-analysis gate (tools/tidy.sh; VELK_SKIP_TIDY=1 leaves it
out) and runs the whole test suite. Extra
arguments go to cmake's configure step, e.g. -DVELK_SANITIZE=thread.
USAGE
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
build=${VELK_BUILD_DIR:-build}
# Read only by a ThreadSanitizer build (-DVELK_SANITIZE=thread).
export TSAN_OPTIONS="suppressions=$(pwd)/tools/tsan.supp ${TSAN_OPTIONS:-}"
# Read only by an address build (-DVELK_SANITIZE=address); without its list
# of the suppressions used at exit, which would land in what a test reads of
# a program's output.
export LSAN_OPTIONS="suppressions=$(pwd)/tools/lsan.supp:print_suppressions=0 ${LSAN_OPTIONS:-}"
# Cache entries keyed by paths below the checkout, so another clone of the
# same tree (CI's) reuses them.
export CCACHE_BASEDIR="$(pwd)"
# The build carries debug info, for which ccache by default also keys every
# entry by the compiler's working folder: another clone's build folder would
# then never hit.
export CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja "$@"
jobs=${VELK_JOBS:-$(nproc)}
# The largest test file takes its compiler 4.2 GiB in a sanitizer build (2.3
# GiB in the plain one), and most files far less: as many compilers as cores
# can exhaust the memory, and the kernel then kills one and fails the build.
# Without VELK_JOBS the build runs no more than the free memory holds at the
# budget of each kind of build.
build_jobs=$jobs
if [ -z "${VELK_JOBS:-}" ]; then
  per_job_kib=$(((3 << 20) / 2))
  case " $* " in
    *" -DVELK_SANITIZE="[a-z]*) per_job_kib=$((3 << 20)) ;;
  esac
  available_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  fit=$((${available_kib:-0} / per_job_kib))
  [ "$fit" -lt 1 ] && fit=1
  [ "$fit" -lt "$build_jobs" ] && build_jobs=$fit
fi
cmake --build "$build" -j"$build_jobs"
# The reference of sdk/public: fails on any public member without its
# contract comment.
cmake --build "$build" --target docs
# The static-analysis gate over the product sources: any finding fails the
# run. VELK_SKIP_TIDY=1 leaves it out.
if [ -z "${VELK_SKIP_TIDY:-}" ]; then
  VELK_JOBS=$jobs bash tools/tidy.sh "$build"
fi
# A runtime folder of the run's own, as a desktop session gives each login:
# the pipe sockets, lock files and screenshots that tests and the programs
# they start leave there (a child that ends at once leaves its pipe) go with
# it, instead of piling up in the machine's /tmp/velk-$UID.
# In /tmp itself, as the default folder is: a long TMPDIR would make the pipe
# paths below it too long for a socket address.
runtime=$(mktemp -d /tmp/velk-suite-XXXXXX)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300
# Every fuzz target under libFuzzer with ASan and UBSan: its seed corpus plus a
# short fixed number of generated inputs. VELK_SKIP_FUZZ=1 leaves it out.
if [ -z "${VELK_SKIP_FUZZ:-}" ]; then
  bash tools/fuzz.sh
fi
