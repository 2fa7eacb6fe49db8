#!/usr/bin/env bash
# setup_make_packs on the folders an author may hand it: a tree becomes packs
# whose list names each file's size, MD5 and path; what cannot be packed is
# refused with the reason and leaves the package of the last good run whole.
#   setup_make_packs_test.sh SCRIPT
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "setup_make_packs_test: FAILED: $*" >&2
  exit 1
}

src=$work/src
mkdir -p "$src/a/深" "$src/b"
printf 'one' >"$src/a/深/文 件.txt"
printf 'two' >"$src/b/-dash"
bash "$script" "$src" "$work/out" --name '名 "字"' --english-name Patch >/dev/null
[[ $(head -n 1 "$work/out/packs.list") == "setup-pack-list 1" ]] || fail "no header"
line=$(grep $'\ta/深/文 件.txt$' "$work/out/packs.list") || fail "the nested file is not listed"
IFS=$'\t' read -r size md5 pack path <<<"$line"
[[ $size == 3 && $md5 == "$(printf one | md5sum | cut -d' ' -f1 | tr a-f A-F)" ]] ||
  fail "wrong size or MD5: $line"
cmp -s "$src/a/深/文 件.txt" "$work/out/$pack" || fail "the pack is not the file"
grep -q '"name": "名 \\"字\\""' "$work/out/template.json" || fail "the name is not escaped"
grep -q '"packs": 2' "$work/out/template.json" || fail "the record does not count 2 packs"

# A second run with fewer files leaves no pack of the first behind.
rm "$src/b/-dash"
bash "$script" "$src" "$work/out" --name n --english-name Patch >/dev/null
[[ ! -e "$work/out/pack_2.res_bin" ]] || fail "a stale pack stayed"

# The window's pictures and music go into the template as the files' bytes.
hex_of() { od -An -v -tx1 -- "$1" | tr -d ' \n'; }
printf '\x89PNG\r\n\x1a\n-a-picture' >"$work/back.png"
printf '\xff\xd8\xff-one' >"$work/one.jpg"
printf 'BM-two' >"$work/two.bmp"
printf 'ID3-music' >"$work/music.mp3"
bash "$script" "$src" "$work/out" --name n --english-name Patch \
  --background "$work/back.png" --picture-left 12 --picture-top -3 \
  --carousel "$work/one.jpg" --carousel "$work/two.bmp" --music "$work/music.mp3" \
  --finish-url https://example.test/done >/dev/null
templ=$work/out/template.json
for field in "背景图片:back.png" "轮番图片1:one.jpg" "轮番图片2:two.bmp" "背景音乐:music.mp3"; do
  grep -qF "\"${field%%:*}\": {\"hex\": \"$(hex_of "$work/${field#*:}")\"}" "$templ" ||
    fail "${field%%:*} does not carry ${field#*:}"
done
grep -q '"图片左边": "12"' "$templ" && grep -q '"图片顶边": "-3"' "$templ" ||
  fail "the picture's offsets are not in the template"
grep -q '"完成后打开网址": "https://example.test/done"' "$templ" || fail "no finish address"
grep -q '轮番图片3' "$templ" && fail "a third carousel picture appeared"
cp "$templ" "$work/template.before"

refused() {
  local why=$1
  shift
  local out
  if out=$(bash "$script" "$@" 2>&1); then fail "accepted: $*"; fi
  grep -q -- "$why" <<<"$out" || fail "no \"$why\" in: $out"
}
mkdir -p "$work/links" "$work/empty" "$work/tab" "$work/control"
ln -s /etc/passwd "$work/links/l1"
ln -s /etc/hosts "$work/links/l2"
printf 'x' >"$work/tab/a"$'\t'"b"
refused "neither a file nor a folder" "$work/links" "$work/o1" --name n --english-name e
refused "holds no file" "$work/empty" "$work/o2" --name n --english-name e
refused "a tab" "$work/tab" "$work/o3" --name n --english-name e
printf 'x' >"$work/control/bell"$'\x01'
refused "another control character" "$work/control" "$work/o6" --name n --english-name e
rm "$work/control/bell"$'\x01'
printf 'x' >"$work/control/del"$'\x7f'
refused "another control character" "$work/control" "$work/o6" --name n --english-name e
mkdir -p "$work/own/sub"
printf 'x' >"$work/own/sub/Uninstall.dat"
bash "$script" "$work/own" "$work/o7" --name n --english-name e >/dev/null ||
  fail "a file named as the installer's own below the top was refused"
for own in Uninstall.dat Uninstall.unfinished; do
  printf 'x' >"$work/own/$own"
  refused "the installer keeps a file of that name" "$work/own" "$work/o7" --name n --english-name e
  rm "$work/own/$own"
done
refused "must not lie inside" "$src" "$src/out" --name n --english-name e
refused "names the install folder" "$src" "$work/o4" --name n --english-name ../x
refused "are needed" "$src" "$work/o5" --name n
[[ ! -e "$work/o3/packs.list" && ! -e "$work/o3/packs.list.new" ]] ||
  fail "a refused folder left a list"

# A file the template cannot carry is refused before anything is made: the
# package of the last good run stays as it was.
mkdir "$work/a-folder"
: >"$work/empty.png"
media=(--name n --english-name Patch)
refused "no such file" "$src" "$work/out" "${media[@]}" --background "$work/none.png"
refused "not a regular file" "$src" "$work/out" "${media[@]}" --carousel "$work/a-folder"
refused "the file is empty" "$src" "$work/out" "${media[@]}" --background "$work/empty.png"
refused "not a PNG, JPEG or BMP picture" "$src" "$work/out" "${media[@]}" --carousel "$work/music.mp3"
refused "not an MP3 file" "$src" "$work/out" "${media[@]}" --music "$work/back.png"
refused "at most 5 pictures" "$src" "$work/out" "${media[@]}" \
  $(for _ in 1 2 3 4 5 6; do printf -- '--carousel %s ' "$work/one.jpg"; done)
refused "not a whole number" "$src" "$work/out" "${media[@]}" --background "$work/back.png" --picture-left 1.5
refused "give it too" "$src" "$work/out" "${media[@]}" --picture-top 4
refused "only http:// or https://" "$src" "$work/out" "${media[@]}" --finish-url file:///etc/passwd
if [[ $(id -u) -ne 0 ]]; then
  cp "$work/back.png" "$work/locked.png"
  chmod 000 "$work/locked.png"
  refused "cannot be read" "$src" "$work/out" "${media[@]}" --background "$work/locked.png"
fi
refused "--author: the text holds a control character" "$src" "$work/out" "${media[@]}" --author $'two\nlines'
refused "--name: the text holds a control character" "$src" "$work/out" --name $'a\tb' --english-name Patch
cmp -s "$templ" "$work/template.before" || fail "a refused run changed the template"

# A run refused part-way through the folder leaves the package of the last
# good run whole: its packs still match its list.
package_is_whole() {
  local size md5 pack path
  while IFS=$'\t' read -r size md5 pack path; do
    [[ $size == "$(stat -c %s -- "$1/$pack")" &&
      $md5 == "$(md5sum -- "$1/$pack" | cut -d' ' -f1 | tr a-f A-F)" ]] ||
      fail "$pack no longer matches the list in $1 ($path)"
  done < <(tail -n +2 "$1/packs.list")
}
printf 'changed' >"$src/a/深/文 件.txt"
printf 'x' >"$src/b/z"$'\t'"tab"
refused "a tab" "$src" "$work/out" --name n --english-name Patch
package_is_whole "$work/out"
[[ -z "$(find "$work/out" -mindepth 1 -name '.*')" ]] || fail "a refused run left its work behind"
rm "$src/b/z"$'\t'"tab"

# A read-only file gives a read-only pack (the installer gives the installed
# file its pack's permissions), which the author's next run replaces, also
# with the permissions that apply to an author who is not root.
as_author=()
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
  as_author=(setpriv --bounding-set -dac_override)
fi
chmod 444 "$src/a/深/文 件.txt"
"${as_author[@]}" bash "$script" "$src" "$work/out-ro" --name n --english-name Patch >/dev/null
[[ $(stat -c %a "$work/out-ro/pack_1.res_bin") == 444 ]] || fail "the pack is not read-only"
chmod 644 "$src/a/深/文 件.txt"
printf 'changed again' >"$src/a/深/文 件.txt"
"${as_author[@]}" bash "$script" "$src" "$work/out-ro" --name n --english-name Patch >/dev/null ||
  fail "a second run did not replace a read-only pack"
package_is_whole "$work/out-ro"
grep -q $'^13\t.*\ta/深/文 件.txt$' "$work/out-ro/packs.list" || fail "the pack is not the new file"
# A text that is not UTF-8 is refused: the template is JSON, and setup
# could not read one made from it.
refused "--name: the text is not UTF-8" "$src" "$work/out" --name $'\xff\xfe' --english-name Patch
refused "--author: the text is not UTF-8" "$src" "$work/out" --name n --english-name Patch --author $'caf\xe9'
cmp -s "$templ" "$work/template.before" || fail "a refused name changed the template"

# Optional packs: each file below the folder an author names becomes a pack
# the list names at its path, and a row of the window's pack list.
mkdir -p "$work/extra/语言"
printf 'voice' >"$work/extra/语言/voice.bin"
printf 'font' >"$work/extra/font.ttf"
bash "$script" "$src" "$work/out" --name n --english-name Patch --optional "$work/extra" >/dev/null
grep -q $'^4\t.*\toptional_1.res_bin\tfont.ttf$' "$work/out/packs.list" || fail "the optional font is not listed"
grep -q $'\toptional_2.res_bin\t语言/voice.bin$' "$work/out/packs.list" || fail "the optional voice is not listed"
cmp -s "$work/extra/语言/voice.bin" "$work/out/optional_2.res_bin" || fail "the optional pack is not its file"
grep -qF '"文件列表": {"pack_list": "文件|说明\r\noptional_1.res_bin|font.ttf\r\noptional_2.res_bin|语言/voice.bin"}' \
  "$work/out/template.json" || fail "the pack list rows are not in the template"
package_is_whole "$work/out"
printf 'x' >"$work/extra/a|b"
refused "a name with a | cannot be shown" "$src" "$work/out" --name n --english-name Patch --optional "$work/extra"
rm "$work/extra/a|b"
# The localization pack the window's box installs: VNR_localization.bin,
# listed at its file's name.
printf 'zh-CN' >"$work/汉化.lang"
bash "$script" "$src" "$work/out" --name n --english-name Patch --localization "$work/汉化.lang" >/dev/null
grep -q $'^5\t.*\tVNR_localization.bin\t汉化.lang$' "$work/out/packs.list" || fail "the localization pack is not listed"
cmp -s "$work/汉化.lang" "$work/out/VNR_localization.bin" || fail "the localization pack is not its file"
package_is_whole "$work/out"
# Each listed name passes the same check, whichever way it came.
mkdir -p "$work/names"
for bad in "a tab:lang"$'\t'"x" "another control character:bell"$'\x01' \
  "a \\\\, cannot be listed:a\\b" "the installer keeps a file of that name:Uninstall.dat" \
  "is not UTF-8:caf"$'\xe9'; do
  why=${bad%%:*} name=${bad#*:}
  printf 'x' >"$work/names/$name"
  refused "--localization .*$why" "$src" "$work/out" --name n --english-name Patch --localization "$work/names/$name"
  mkdir -p "$work/names/optional"
  mv "$work/names/$name" "$work/names/optional/"
  refused "--optional .*$why" "$src" "$work/out" --name n --english-name Patch --optional "$work/names/optional"
  rm -rf "$work/names/optional"
done
package_is_whole "$work/out"
# A run without them removes the optional and localization packs of the last.
bash "$script" "$src" "$work/out" --name n --english-name Patch --optional "$work/extra" >/dev/null
bash "$script" "$src" "$work/out" --name n --english-name Patch >/dev/null
[[ ! -e "$work/out/optional_1.res_bin" ]] || fail "an optional pack of the last run stayed"
[[ ! -e "$work/out/VNR_localization.bin" ]] || fail "the localization pack of the last run stayed"

# Killed at any moment: nothing of the run is left inside OUT_DIR, which
# holds the last good run's package, or the run's whole work waits beside
# it, moved in by the next run; the next run leaves no work behind.
big=$work/big
mkdir -p "$big"
for i in $(seq 1 120); do printf 'file %d' "$i" >"$big/f$i"; done
# What a killed run of an earlier version left inside OUT_DIR goes too.
mkdir -p "$work/killed/.setup_make_packs.AbC123"
printf 'old work' >"$work/killed/.setup_make_packs.AbC123/pack_1.res_bin"
bash "$script" "$big" "$work/killed" --name n --english-name Patch >/dev/null
[[ ! -e "$work/killed/.setup_make_packs.AbC123" ]] || fail "an earlier version's work stayed inside OUT_DIR"
stages() { find "$work" -maxdepth 1 -name '.killed.setup_make_packs.*' ! -name '*.lock'; }
finished=0 cut=0
for round in $(seq 1 12); do
  for i in $(seq 1 120); do printf 'round %d file %d' "$round" "$i" >"$big/f$i"; done
  bash "$script" "$big" "$work/killed" --name n --english-name Patch >/dev/null 2>&1 &
  pid=$!
  sleep "0.$((RANDOM % 9 + 1))$((RANDOM % 10))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [[ -z "$(find "$work/killed" -mindepth 1 -name '.*')" ]] || fail "a killed run left its work inside OUT_DIR"
  left=$(stages)
  if [[ -n "$left" && -f "$left/commit" ]]; then
    cut=$((cut + 1))
  else
    package_is_whole "$work/killed"
    finished=$((finished + 1))
  fi
  bash "$script" "$big" "$work/killed" --name n --english-name Patch >/dev/null
  [[ -z "$(stages)" ]] || fail "a run left the work of a killed one beside OUT_DIR"
  package_is_whole "$work/killed"
  grep -q $'\tf120$' "$work/killed/packs.list" || fail "the package lost a file"
done
echo "setup_make_packs_test: $cut of 12 kills fell in the final moves"
echo "setup_make_packs_test: done"
