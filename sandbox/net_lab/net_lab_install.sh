#!/usr/bin/env bash
# The lab's package: installs the build into OUT/prefix and builds the
# two-player game of package/network_game on it into OUT/game, once for all
# the lab's tests (their fixture).
#
#   net_lab_install.sh BUILD_DIR SOURCE_DIR OUT [SANITIZER]
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2") out=$(realpath -m "$3")
case "${4:-}" in
  address) link=-fsanitize=address,undefined ;;
  thread) link=-fsanitize=thread ;;
  *) link= ;;
esac
if ((EUID != 0)); then
  echo "net_lab_install: not root: the lab's tests skip, nothing to install"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out"
cmake --install "$build" --prefix "$out/prefix" >"$out/install.log"
cmake -S "$source/package/network_game" -B "$out/game" -G Ninja \
  -DCMAKE_PREFIX_PATH="$out/prefix" -DCMAKE_EXE_LINKER_FLAGS="$link" \
  >"$out/cmake.log" || { cat "$out/cmake.log" >&2; exit 1; }
cmake --build "$out/game" >"$out/build.log" 2>&1 ||
  { cat "$out/build.log" >&2; exit 1; }
# The lab's folders are read by processes of other namespaces: the same
# user, but a game's own folder goes by the installed path.
chmod -R go+rX "$out"
echo "net_lab_install: $out/prefix, $out/game/two_players"
