#!/usr/bin/env bash
# An installer author's package as the author makes it and a player meets it,
# with the tools that `cmake --install --component installer` puts in a fresh
# prefix: a folder tree (nested folders, a 20 MiB file, non-ASCII names) goes
# through setup_make_packs and quarvel_pack build; the installer runs headless
# and installs it byte for byte at its paths below $XDG_DATA_HOME. Then: a
# second run into the same folder, a damaged core library, a cut pack, a pack
# list cut at a line's end, a damaged pack of the right size, an exit asked
# for during the install (through the close box), and a killed install, each
# followed by what the next run does.
#
# The package carries a background, two carousel pictures and music in its
# template, and a headless run's snapshots show the background.
#
#   author_package_test.sh BUILD_DIR CLOSE_TOOL MUSIC.mp3
set -euo pipefail
build=$1
close_tool=$2
music=$3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
step() { echo "author_package_test: $*"; }
fail() {
  echo "author_package_test: FAILED: $*" >&2
  exit 1
}

step "install the installer component"
prefix=$work/prefix
cmake --install "$build" --component installer --prefix "$prefix" >"$work/install.log"
bin=$prefix/bin
core=$(find "$prefix" -name libSetup_Call_VNR.so | head -n 1)
for tool in setup quarvel_pack setup_make_packs; do
  [[ -x "$bin/$tool" ]] || fail "$tool was not installed"
done
[[ -n "$core" ]] || fail "the stand-in core library was not installed"

step "an author's folder"
src=$work/MyPatch-source
mkdir -p "$src/data/maps/深层" "$src/文本" "$src/empty folder"
head -c 20971520 /dev/urandom >"$src/data/big.bin"
printf '汉化文本\n第二行\n' >"$src/文本/说明 一.txt"
printf 'level' >"$src/data/maps/深层/level 1.map"
: >"$src/empty.txt"
printf 'readme' >"$src/README"
(cd "$src" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/files.txt"

# Writes a PNG of one colour: png WIDTH HEIGHT RED GREEN BLUE FILE.
png() {
  python3 - "$@" <<'EOF'
import struct, sys, zlib
w, h, r, g, b = map(int, sys.argv[1:6])
def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data)))
rows = b"".join(b"\0" + bytes([r, g, b]) * w for _ in range(h))
with open(sys.argv[6], "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" +
              chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
              chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
EOF
}

# Prints "ALPHA RED GREEN BLUE" of pixel (X, Y) of a PNG (8 bits, RGB or
# RGBA, not interlaced): pixel FILE X Y.
pixel() {
  python3 - "$@" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
x, y = int(sys.argv[2]), int(sys.argv[3])
at, idat = 8, b""
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
    elif kind == b"IDAT":
        idat += body
    at += 12 + length
if depth != 8 or colour not in (2, 6):
    sys.exit("unexpected PNG: depth %d, colour type %d" % (depth, colour))
step = 4 if colour == 6 else 3
raw, stride, prior = zlib.decompress(idat), width * step, bytearray(width * step)
for row in range(y + 1):
    start = row * (stride + 1)
    kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
    for i in range(stride):
        a = line[i - step] if i >= step else 0
        b = prior[i]
        c = prior[i - step] if i >= step else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            near = min((abs(p - a), 0, a), (abs(p - b), 1, b), (abs(p - c), 2, c))
            line[i] = (line[i] + near[2]) & 255
    prior = line
px = prior[x * step:(x + 1) * step]
print(px[3] if step == 4 else 255, px[0], px[1], px[2])
EOF
}

step "the window's pictures and music"
media=$work/media
mkdir -p "$media"
png 450 608 200 120 40 "$media/background.png"
png 64 64 224 16 16 "$media/red.png"
png 64 64 16 16 224 "$media/blue.png"

step "make the packs and build the installer"
pkg=$work/package
"$bin/setup_make_packs" "$src" "$pkg" --name "测试补丁" --english-name MyPatch \
  --author "作者" --finish-text "安装完成" --background "$media/background.png" \
  --carousel "$media/red.png" --carousel "$media/blue.png" --music "$music" \
  >"$work/make.log"
python3 - "$pkg/template.json" "$media/background.png" "$media/red.png" \
  "$media/blue.png" "$music" <<'EOF' || fail "the template does not carry the pictures and the music"
import json, sys
fields = json.load(open(sys.argv[1]))["fields"]
names = ["背景图片", "轮番图片1", "轮番图片2", "背景音乐"]
for name, path in zip(names, sys.argv[2:]):
    carried = bytes.fromhex(fields.get(name, {}).get("hex", ""))
    if carried != open(path, "rb").read():
        sys.exit("%s does not hold %s" % (name, path))
if "轮番图片3" in fields:
    sys.exit("a third carousel picture")
EOF
"$bin/quarvel_pack" build --output "$pkg/MyPatch" --res "$pkg/template.json" \
  --bid "$core" --version ProductName=MyPatch >"$work/build.log"
[[ -f "$pkg/MyPatch.version" ]] || fail "no version record beside the installer"
"$bin/quarvel_pack" check "$pkg/MyPatch" | grep -q "check result 1:" ||
  fail "the built installer does not pass its own check"

# Runs the installer `$1` headless on the clock $clock (default: virtual,
# which spends no real time) with the UI script
# `$2` into the data folder `$3`; its kit journal goes to `$4`. Background
# when `$5` is "&" (the pid in $run_pid), else waits and checks exit 0.
ui_start='{"events": [{"at_ms": 5000, "component": "标签EX7", "event": 4},
                      {"at_ms": 60000, "component": "标签EX_完成安装", "event": 4}],'
run_setup() {
  local installer=$1 script=$2 data=$3 journal=$4
  mkdir -p "$data" "$work/tmp"
  rm -f "$journal"
  env XDG_DATA_HOME="$data" TMPDIR="$work/tmp" SETUP_KIT_CLOCK="${clock:-virtual}" \
    SETUP_KIT_UI_SCRIPT="$script" SETUP_KIT_JOURNAL="$journal" SETUP_KIT_SOUND=none \
    SETUP_KIT_SNAPSHOT_DIR="${snapshots:-}" \
    SETUP_CORE_JOURNAL="$journal.core" "$installer" >"$journal.out" 2>&1 &
  run_pid=$!
  pids+=("$run_pid")
  if [[ "${5:-}" != "&" ]]; then
    local code=0
    wait "$run_pid" || code=$?
    [[ $code -eq 0 ]] || fail "$installer ended with $code: $(cat "$journal.out")"
  fi
}

# Waits up to 120 s for `$2` to appear in the file `$1`.
wait_for() {
  for _ in $(seq 1 12000); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.01
  done
  fail "never saw $2 in $1"
}

# Waits up to 120 s for process `$1` to end; checks it ended with 0.
wait_end() {
  for _ in $(seq 1 12000); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.01
  done
  kill -0 "$1" 2>/dev/null && fail "process $1 never ended"
  local code=0
  wait "$1" || code=$?
  [[ $code -eq 0 ]] || fail "process $1 ended with $code"
}

# The uninstall list must name exactly what is in the folder `$1`.
list_is_true() {
  local folder=$1
  [[ -f "$folder/Uninstall.dat" ]] || fail "no Uninstall.dat in $folder"
  diff <(tr -d '\r' <"$folder/Uninstall.dat" | LC_ALL=C sort) \
    <(cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) ||
    fail "Uninstall.dat is not true to $folder"
}

# Every file of the author's folder, byte for byte at its path in `$1`.
installed_whole() {
  while IFS= read -r file; do
    cmp -s "$src/$file" "$1/$file" || fail "$file is not installed whole in $1"
  done <"$work/files.txt"
  [[ ! -e "$1/Uninstall.unfinished" ]] || fail "$1 is still marked unfinished"
  list_is_true "$1"
}

box_texts() { grep '"call":"MessageBox"' "$1" || true; }

printf '%s "message_boxes": []}\n' "$ui_start" >"$work/ui.json"

step "a headless install"
data=$work/data
shots=$work/snapshots
mkdir -p "$shots"
snapshots=$shots run_setup "$pkg/MyPatch" "$work/ui.json" "$data" "$work/run1.journal"
installed_whole "$data/MyPatch"
grep -q '"path":"'"$data/MyPatch"'"' "$work/run1.journal.core" ||
  fail "the default folder was not \$XDG_DATA_HOME/MyPatch"
# Page 1 shows the background as it is where no component lies over it.
[[ -f "$shots/page1.png" ]] || fail "no snapshot of page 1"
shown=$(pixel "$shots/page1.png" 440 20)
[[ $shown == "255 200 120 40" ]] || fail "page 1 does not show the background: $shown"
grep '"call":"Mp3"' "$work/run1.journal" | grep -q '"action":"play"' ||
  fail "the music was not played: $(grep Mp3 "$work/run1.journal" || true)"

step "a second run into the installed folder is refused and changes nothing"
run_setup "$pkg/MyPatch" "$work/ui.json" "$data" "$work/run2.journal"
box_texts "$work/run2.journal" | grep -q "不能安装在有内容的目录下！" ||
  fail "the second run was not refused: $(box_texts "$work/run2.journal")"
installed_whole "$data/MyPatch"

step "a damaged core library fails the check and installs nothing"
damaged=$work/damaged
cp -r "$pkg" "$damaged"
size=$(stat -c %s "$damaged/MyPatch")
printf '\x55' | dd of="$damaged/MyPatch" bs=1 seek=$((size - 3000)) conv=notrunc status=none
checked=$("$bin/quarvel_pack" check "$damaged/MyPatch" || true)
grep -q "check result -20" <<<"$checked" ||
  fail "quarvel_pack check passed a damaged core library: $checked"
run_setup "$damaged/MyPatch" "$work/ui.json" "$work/data-damaged" "$work/run3.journal"
box_texts "$work/run3.journal" | grep -q 'Error:0x00E1130\\r\\n安装程序的数据已损坏' ||
  fail "no damage box: $(box_texts "$work/run3.journal")"
[[ ! -e "$work/data-damaged/MyPatch" ]] || fail "a damaged installer installed"

step "a pack cut to 10 MiB is found before anything is installed"
cut=$work/cut
cp -r "$pkg" "$cut"
big_pack=$(awk -F'\t' '$4 == "data/big.bin" { print $3 }' "$cut/packs.list")
truncate -s 10485760 "$cut/$big_pack"
run_setup "$cut/MyPatch" "$work/ui.json" "$work/data-cut" "$work/run4.journal"
box_texts "$work/run4.journal" | grep -q "文件不完整：$big_pack.*请重新下载" ||
  fail "no box for the cut pack: $(box_texts "$work/run4.journal")"
[[ ! -e "$work/data-cut/MyPatch/data/big.bin" ]] || fail "the cut pack was installed"

step "a pack list cut at a line's end is found before anything is installed"
cut_list=$work/cut-list
cp -r "$pkg" "$cut_list"
head -n 3 "$pkg/packs.list" >"$cut_list/packs.list"
run_setup "$cut_list/MyPatch" "$work/ui.json" "$work/data-cut-list" "$work/run4l.journal"
box_texts "$work/run4l.journal" | grep -q "安装包的文件列表不完整：没有列出 pack_3.res_bin.*请重新下载" ||
  fail "no box for the cut list: $(box_texts "$work/run4l.journal")"
[[ ! -e "$work/data-cut-list/MyPatch" ]] || fail "a package with a cut list was installed"

step "a pack of the right size but damaged, the integrity box unticked, is no finished install"
bad=$work/bad
cp -r "$pkg" "$bad"
big_pack=$(awk -F'\t' '$4 == "data/big.bin" { print $3 }' "$bad/packs.list")
byte=$(dd if="$bad/$big_pack" bs=1 skip=4096 count=1 status=none | od -An -tu1 | tr -d ' ')
printf "\\$(printf %03o $(((byte + 1) % 256)))" |
  dd of="$bad/$big_pack" bs=1 seek=4096 conv=notrunc status=none
bad_data=$work/data-bad
run_setup "$bad/MyPatch" "$work/ui.json" "$bad_data" "$work/run4b.journal"
box_texts "$work/run4b.journal" | grep -q "文件已损坏：$big_pack（MD5 不符）.*请重新下载" ||
  fail "no box for the damaged pack: $(box_texts "$work/run4b.journal")"
if grep '"call":"Snapshot"' "$work/run4b.journal" | grep -q '"page":4'; then
  fail "the finish page came after a damaged pack"
fi
[[ ! -e "$bad_data/MyPatch/data/big.bin" ]] || fail "the damaged pack was installed"
[[ -f "$bad_data/MyPatch/Uninstall.unfinished" ]] ||
  fail "the install with a damaged pack is not marked unfinished"
list_is_true "$bad_data/MyPatch"
step "the next run, from a whole package, installs over it"
run_setup "$pkg/MyPatch" "$work/ui.json" "$bad_data" "$work/run4c.journal"
installed_whole "$bad_data/MyPatch"

# A package whose core library holds the first pack until `$work/release`.
held=$work/held
cp -r "$pkg" "$held"
sed "1s|^{|{\"hold\": {\"command\": 1024560, \"release_file\": \"$work/release\"}, |" \
  "$pkg/template.json" >"$held/template.json"
"$bin/quarvel_pack" build --output "$held/MyPatch" --res "$held/template.json" \
  --bid "$core" >/dev/null

# On the real clock, as a player's run: an end that left the loop turning
# would never come.
step "\"Yes, exit\" during the install stops after the pack in hand and ends"
# Only the start button: no later event may end the run in its place.
cat >"$work/ui-exit.json" <<'EOF'
{"events": [{"at_ms": 5000, "component": "标签EX7", "event": 4}],
 "message_boxes": [{"text_holds": "您确定要退出吗", "answer": 6}]}
EOF
exit_data=$work/data-exit
clock=real run_setup "$held/MyPatch" "$work/ui-exit.json" "$exit_data" \
  "$work/run5.journal" "&"
wait_for "$work/run5.journal.core" '"held":true'
"$close_tool" "$run_pid" 60000
wait_for "$work/run5.journal" '"call":"WindowDestroyed"'
touch "$work/release"
wait_end "$run_pid"
rm -f "$work/release"
copied=$(grep -c '"code":1024560.*"copied":true' "$work/run5.journal.core" || true)
[[ $copied -eq 1 ]] || fail "$copied packs were installed after the exit, not the one in hand"
[[ -f "$exit_data/MyPatch/Uninstall.unfinished" ]] || fail "the cut install is not marked unfinished"
list_is_true "$exit_data/MyPatch"
step "the next run knows the install never finished and completes it"
run_setup "$pkg/MyPatch" "$work/ui.json" "$exit_data" "$work/run6.journal"
grep -q '"call":"UnfinishedInstallFound"' "$work/run6.journal" ||
  fail "the next run did not see the unfinished install"
installed_whole "$exit_data/MyPatch"

step "optional packs: the ticked row of the pack list is installed at its path"
extra=$work/extra
mkdir -p "$extra/语音"
printf 'voice pack' >"$extra/语音/中文 voice.bin"
printf 'font pack' >"$extra/font.ttf"
opt=$work/package-optional
"$bin/setup_make_packs" "$src" "$opt" --name "测试补丁" --english-name MyPatch \
  --optional "$extra" >/dev/null
"$bin/quarvel_pack" build --output "$opt/MyPatch" --res "$opt/template.json" \
  --bid "$core" >/dev/null
# Row 2 ("语音/中文 voice.bin", the list sorted by path) ticked in its tick
# column before the start.
cat >"$work/ui-optional.json" <<'EOF'
{"events": [{"at_ms": 4900, "component": "超级列表框EX_选择列表", "event": 0, "args": [2, 1]},
            {"at_ms": 5000, "component": "标签EX7", "event": 4},
            {"at_ms": 60000, "component": "标签EX_完成安装", "event": 4}],
 "message_boxes": []}
EOF
opt_data=$work/data-optional
run_setup "$opt/MyPatch" "$work/ui-optional.json" "$opt_data" "$work/run9.journal"
grep -q '"call":"ListTick".*"row":2' "$work/run9.journal" || fail "row 2 was not ticked"
cmp -s "$extra/语音/中文 voice.bin" "$opt_data/MyPatch/语音/中文 voice.bin" ||
  fail "the ticked optional pack is not installed at its path"
[[ ! -e "$opt_data/MyPatch/font.ttf" ]] || fail "an unticked optional pack was installed"
installed_whole "$opt_data/MyPatch"

step "a killed install is marked unfinished, and the next run completes it"
kill_data=$work/data-kill
run_setup "$held/MyPatch" "$work/ui.json" "$kill_data" "$work/run7.journal" "&"
wait_for "$work/run7.journal.core" '"held":true'
kill -9 "$run_pid"
wait "$run_pid" 2>/dev/null || true
[[ -f "$kill_data/MyPatch/Uninstall.unfinished" ]] || fail "the killed install is not marked unfinished"
run_setup "$pkg/MyPatch" "$work/ui.json" "$kill_data" "$work/run8.journal"
installed_whole "$kill_data/MyPatch"

step "the player removes the patch: what Uninstall.dat names goes, the player's own file stays"
printf 'my save' >"$data/MyPatch/存档.sav"
cat >"$work/ui-uninstall.json" <<'EOF'
{"message_boxes": [{"text_holds": "测试补丁是否卸载？", "answer": 1}]}
EOF
SETUP_CORE_UNINSTALL="$data/MyPatch" run_setup "$pkg/MyPatch" "$work/ui-uninstall.json" \
  "$data" "$work/run10.journal"
box_texts "$work/run10.journal" | grep -q "测试补丁是否卸载？" || fail "no uninstall question"
left=$(cd "$data/MyPatch" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
[[ $left == "存档.sav" ]] || fail "the uninstall left or took the wrong files: $left"
step "done"
