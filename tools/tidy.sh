#!/usr/bin/env bash
# The static-analysis gate: clang-tidy with the checks of .clang-tidy over
# every product source of a configured and built tree (the shipped folders;
# no tests, test games, sandbox stand-ins, fuzz targets or benchmarks).
# Any finding fails it.
#   bash tools/tidy.sh [BUILD_DIR]      default: $VELK_BUILD_DIR or build
#   VELK_JOBS=N sets the parallelism (default: every core).
# The build must have run: the generated headers are read.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--help" ]; then sed -n 2,8p "$0"; exit 0; fi
build=${1:-${VELK_BUILD_DIR:-build}}
[ -f "$build/compile_commands.json" ] || {
  echo "tidy: $build/compile_commands.json is missing: configure first" >&2
  exit 2
}
files=$(python3 - "$build/compile_commands.json" "$(pwd)" <<'PY'
import json, re, sys
root = sys.argv[2].rstrip("/") + "/"
product = re.compile(
    r"^(platform|sdk|framework|p2p|loader|installer|installer_helper)/")
skip = re.compile(r"(_test\.cc$|/testdata/|_test_support\.)")
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = entry["file"]
    if not path.startswith(root):
        continue
    rel = path[len(root):]
    if product.match(rel) and not skip.search(rel):
        seen.add(rel)
print("\n".join(sorted(seen)))
PY
)
# Without the runner the output below holds no finding: a gate that never
# ran must not read as passed.
command -v run-clang-tidy >/dev/null || {
  echo "tidy: run-clang-tidy is missing (tools/install_deps.sh installs it)" >&2
  exit 2
}
jobs=${VELK_JOBS:-$(nproc)}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# run-clang-tidy's own exit is not the verdict: the findings are.
run-clang-tidy -p "$build" -j"$jobs" -quiet $files >"$out" 2>&1 || true
# Colour codes stripped: the runner may ask for them whatever the output.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$out" |
  grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning):' | sort -u || true)
count=$(printf '%s' "$findings" | grep -c . || true)
echo "tidy: $(printf '%s\n' $files | grep -c .) files, $count findings"
if [ "$count" -ne 0 ]; then
  printf '%s\n' "$findings"
  exit 1
fi
