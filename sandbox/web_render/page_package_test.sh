#!/usr/bin/env bash
# The real web engine as a game has it: installs the build into a fresh
# prefix, checks that the web-render module sits beside the library, builds
# a game of its own against the prefix with find_package(velk) and runs it
# through the installed velk_sandbox_run under an X server of its own; the
# game renders a local page off-screen and must find the page's block where
# the page puts it in the frames it is given.
#
#   page_package_test.sh BUILD_DIR PAGE_GAME_DIR [SANITIZER]
#
# PAGE_FRAME_KEEP, when set, names a file that gets the game's last frame
# (binary PPM). Exits 77 (skipped) without Xvfb.
set -euo pipefail
build=$1
game_source=$2
source "$(dirname "$0")/../../package/sanitize_link.sh" "${3:-}"
command -v Xvfb >/dev/null || { echo "no Xvfb: skipped"; exit 77; }
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
step() { echo "page_package_test: $*"; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
library=$(find "$prefix" -name libvelk_sdk_lumora_platform.so | head -n 1)
[[ -n "$library" ]] || { echo "no library installed" >&2; exit 1; }
[[ -f "$(dirname "$library")/libvelk_web_render.so" ]] ||
  { echo "no web-render module beside $library" >&2; exit 1; }

step "build the game with find_package(velk)"
cmake -S "$game_source" -B "$work/game" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize_link" >"$work/cmake_game.log" || { cat "$work/cmake_game.log" >&2; exit 1; }
cmake --build "$work/game" >/dev/null

cat >"$work/page.html" <<'HTML'
<!DOCTYPE html>
<html><head><title>Package page</title></head>
<body style="margin:0;background:#ffffff">
<div style="position:absolute;left:20px;top:30px;width:60px;height:40px;background:#3366cc"></div>
<div style="position:absolute;left:20px;top:100px;font:20px sans-serif">Hello, page</div>
</body></html>
HTML

step "start an X server of its own"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" \
  >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
display=$(tr -d '\n' <"$work/display")
[[ -n "$display" ]] || { echo "Xvfb did not come up" >&2; exit 1; }

step "run the game on display :$display"
frame=${PAGE_FRAME_KEEP:-$work/frame.ppm}
DISPLAY=":$display" PAGE_URL="file://$work/page.html" PAGE_GAME_ID=2300 \
  PAGE_FRAME="$frame" VELK_LOG_DIR="$work/log" \
  "$prefix/bin/velk_sandbox_run" --game-id 2300 --run-ms=120000 \
  --timeout-ms 120000 "$work/game/page_game" >"$work/run.log" 2>&1 ||
  { cat "$work/run.log" >&2; exit 1; }
for expected in "page_game: created 0" "page_game: block drawn" \
  '"code":0,"event":"game_exited"'; do
  grep -qF "$expected" "$work/run.log" ||
    { cat "$work/run.log" >&2; echo "missing: $expected" >&2; exit 1; }
done
step "done"
