#!/usr/bin/env bash
# setup_make_packs: turns an author's folder into what the stand-in core
# library installs: one pack per file, the pack list that names each pack's
# size, MD5 and place below the install folder, and the template (the Res
# block) whose one record installs them all.
#
#   setup_make_packs FOLDER OUT_DIR --name NAME --english-name NAME
#                    [--author TEXT] [--site TEXT] [--description TEXT]
#                    [--finish-text TEXT] [--finish-url URL] [--password TEXT]
#                    [--background PICTURE] [--picture-left N] [--picture-top N]
#                    [--carousel PICTURE]... [--music FILE.mp3]
#                    [--optional FOLDER] [--localization FILE]
#
# OUT_DIR (created; it must not lie inside FOLDER) then holds pack_1.res_bin
# ... pack_N.res_bin (the files of FOLDER, sorted by path), packs.list and
# template.json. The window's pictures and music go into the template itself
# (a PNG, JPEG or BMP picture; an MP3): --background is the picture behind
# the window, shown from its point (--picture-left, --picture-top), each
# --carousel a picture of the carousel shown while installing (at most 5, in
# order), --music played while the window is open; --finish-url is the web
# address (http or https) the finish button opens. Each file below the
# --optional FOLDER becomes an optional pack optional_N.res_bin, listed in
# packs.list at its path below FOLDER and shown as a row of the window's pack
# list, which installs it when the player ticks it. --localization FILE
# becomes VNR_localization.bin, listed at FILE's name, which the window's
# box 安装汉化文件 installs (the box shows only when the pack is there).
# Build the installer into
# OUT_DIR with
#   quarvel_pack build --output OUT_DIR/NAME --res OUT_DIR/template.json \
#     --bid PREFIX/lib/libSetup_Call_VNR.so
# and ship OUT_DIR as it is: the packs and the list go beside the installer.
# The install folder is "D:\<english name>", which setup maps to
# $XDG_DATA_HOME/<english name> (else ~/.local/share/<english name>) unless
# the player chooses another.
# A run that fails leaves OUT_DIR as the last good run made it: the work is
# made in a folder beside OUT_DIR and moved in once whole; a run killed
# while moving it in is finished by the next run into OUT_DIR, and the work
# of a run killed before is removed by it.
# Exit status: 0 done, 1 the folder, a file or a text given cannot be packed,
# 2 bad command line.
set -euo pipefail
export LC_ALL=C

usage() {
  sed -n 2,40p "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
fail() {
  echo "setup_make_packs: $*" >&2
  exit 1
}

if [[ "${1:-}" == "--help" || "${1:-}" == "-h" ]]; then
  sed -n 2,40p "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
[[ $# -ge 2 ]] || usage
folder=$1
out=$2
shift 2
# A file the template carries: a readable, non-empty regular file whose
# first bytes are those of `$2` ("picture" or "mp3"); refused with the reason.
media_file() {
  local option=$1 kind=$2 file=$3 magic
  [[ -e "$file" ]] || fail "$option $file: no such file"
  [[ -f "$file" ]] || fail "$option $file: not a regular file"
  [[ -r "$file" ]] || fail "$option $file: cannot be read"
  [[ -s "$file" ]] || fail "$option $file: the file is empty"
  magic=$(head -c 8 -- "$file" | od -An -v -tx1 | tr -d ' \n') ||
    fail "$option $file: cannot be read"
  case $kind:$magic in
    picture:89504e470d0a1a0a | picture:ffd8ff* | picture:424d*) ;;
    picture:*) fail "$option $file: not a PNG, JPEG or BMP picture" ;;
    mp3:494433* | mp3:ff[ef]*) ;;
    mp3:*) fail "$option $file: not an MP3 file" ;;
  esac
}

name= english= author= site= description= finish= finish_url= password=
background= picture_left= picture_top= music= optional= localization=
carousel=()
readonly max_carousel=5
while [[ $# -gt 0 ]]; do
  [[ $# -ge 2 ]] || { echo "setup_make_packs: $1 needs a value" >&2; usage; }
  case $1 in
    --name) name=$2 ;;
    --english-name) english=$2 ;;
    --author) author=$2 ;;
    --site) site=$2 ;;
    --description) description=$2 ;;
    --finish-text) finish=$2 ;;
    --finish-url)
      [[ "$2" =~ ^[Hh][Tt][Tt][Pp][Ss]?://[^/[:space:]] ]] ||
        fail "--finish-url $2: the finish button opens only http:// or https:// addresses"
      finish_url=$2 ;;
    --password) password=$2 ;;
    --background) media_file "$1" picture "$2"; background=$2 ;;
    --picture-left | --picture-top)
      [[ "$2" =~ ^-?[0-9]{1,9}$ ]] || fail "$1 $2: not a whole number of pixels"
      if [[ $1 == --picture-left ]]; then picture_left=$2; else picture_top=$2; fi ;;
    --carousel)
      ((${#carousel[@]} < max_carousel)) ||
        fail "--carousel $2: the carousel holds at most $max_carousel pictures"
      media_file "$1" picture "$2"
      carousel+=("$2") ;;
    --music) media_file "$1" mp3 "$2"; music=$2 ;;
    --optional)
      [[ -d "$2" ]] || fail "--optional $2: no such folder"
      optional=$2 ;;
    --localization)
      [[ -f "$2" && -r "$2" ]] || fail "--localization $2: not a readable file"
      localization=$2 ;;
    *) echo "setup_make_packs: unknown option $1" >&2; usage ;;
  esac
  shift 2
done
if [[ -z "$background" && -n "$picture_left$picture_top" ]]; then
  fail "--picture-left and --picture-top place the --background picture: give it too"
fi
[[ -n "$name" && -n "$english" ]] || { echo "setup_make_packs: --name and --english-name are needed" >&2; usage; }
case $english in
  */* | *\\* | . | ..) fail "the English name names the install folder: no / or \\ and not . or .." ;;
esac
[[ -d "$folder" ]] || fail "$folder is no folder"

# The template's texts, as JSON strings: a control character (a tab, a line
# break) is refused here, before anything is written.
json_text() {
  local t=${1//\\/\\\\}
  t=${t//\"/\\\"}
  printf '"%s"' "$t"
}
plain_text() {
  if [[ "$2" =~ [[:cntrl:]] ]]; then
    fail "$1: the text holds a control character (a tab or a line break)"
  fi
  # The template is JSON, which is UTF-8: other bytes would make a template
  # no reader takes.
  if ! printf '%s' "$2" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
    fail "$1: the text is not UTF-8 (the template is JSON, read as UTF-8)"
  fi
}
plain_text --name "$name"
plain_text --english-name "$english"
plain_text --author "$author"
plain_text --site "$site"
plain_text --description "$description"
plain_text --finish-text "$finish"
plain_text --finish-url "$finish_url"
plain_text --password "$password"

folder=$(cd "$folder" && pwd -P)
mkdir -p "$out"
out=$(cd "$out" && pwd -P)
case $out/ in
  "$folder"/*) fail "OUT_DIR must not lie inside FOLDER: its packs would be packed too" ;;
esac

# Everything is made in a folder of this run's own beside OUT_DIR (never
# inside what is shipped) and moved in only once whole, so a run that fails
# leaves the package of the last good run as it was, and a read-only pack
# of that run is replaced, not written into. The file "commit" in that folder
# says it is whole: from then on its files go into OUT_DIR, by this run or,
# when it was killed meanwhile, by the next. One run at a time per OUT_DIR.
parent=$(dirname -- "$out")
stage_prefix=$parent/.$(basename -- "$out").setup_make_packs
exec 9>>"$stage_prefix.lock" || fail "$parent cannot be written"
flock -n 9 || fail "another setup_make_packs run is making $out"

# Moves a whole stage's files into OUT_DIR and removes what its run no
# longer makes: packs beyond its counts. Each step may be done again, so a
# run killed in the middle of it is finished by the next.
commit_stage() {
  local stage=$1 counts file old number kind limit made_localization
  read -r counts made_localization <"$stage/commit"
  for file in "$stage"/*.res_bin "$stage/VNR_localization.bin" "$stage/template.json" "$stage/packs.list"; do
    if [[ -e "$file" ]]; then mv -f -- "$file" "$out/"; fi
  done
  [[ "${made_localization:-0}" == 1 ]] || rm -f -- "$out/VNR_localization.bin"
  for old in "$out"/pack_*.res_bin "$out"/optional_*.res_bin; do
    [[ -e "$old" ]] || continue
    kind=${old##*/}
    number=${kind#*_}
    number=${number%.res_bin}
    if [[ $kind == pack_* ]]; then limit=${counts%,*}; else limit=${counts#*,}; fi
    if [[ "$number" =~ ^[0-9]+$ ]] && ((10#$number > limit)); then rm -f -- "$old"; fi
  done
  rm -rf -- "$stage"
}

# Earlier versions of this script made their work inside OUT_DIR, and a
# killed run left it there for good: none of it is ever shipped.
for earlier in "$out"/.setup_make_packs.*/; do
  if [[ -d "$earlier" ]]; then rm -rf -- "${earlier%/}"; fi
done
# The work of earlier runs: finished when it was whole, removed when not.
for earlier in "$stage_prefix".*/; do
  earlier=${earlier%/}
  [[ -d "$earlier" ]] || continue
  if [[ -f "$earlier/commit" ]]; then
    commit_stage "$earlier"
  else
    rm -rf -- "$earlier"
  fi
done

# A name packs.list carries, refused with the reason after `$1` (the option
# it came by, or nothing): setup refuses a list with any control character in
# a name and reads "\" as a folder's end, and it keeps Uninstall.dat and
# Uninstall.unfinished in the install folder itself, where a file of the
# package would be written over by the uninstall list or taken away with the
# mark of an unfinished install. With `$3` "utf8" the name must be UTF-8 too;
# with "shown" it is also a row of the window's pack list, "file|description"
# in the template's UTF-8 text, so it holds no |.
listed_name() {
  local what=$1 name=$2 rule=${3:-}
  if [[ "$name" =~ [[:cntrl:]] || "$name" == *\\* ]]; then
    fail "$what${name@Q}: a name with a tab, a line break or another control character, or with a \\, cannot be listed"
  fi
  case $name in
    Uninstall.dat | Uninstall.unfinished) fail "$what$name: the installer keeps a file of that name in the install folder" ;;
  esac
  if [[ $rule == shown && "$name" == *"|"* ]]; then
    fail "$what${name@Q}: a name with a | cannot be shown in the pack list"
  fi
  if [[ -n $rule ]] && ! printf '%s' "$name" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
    fail "$what${name@Q}: the name is not UTF-8"
  fi
}

# The files below folder $1, sorted by path, into the array named $2, each
# path a listed_name with the option $3 and the rule $4.
# Links and other special files are not packed: what they point to is no
# part of the folder.
list_files() {
  local from=$1 path special what=$3 rule=$4
  local -n into=$2
  into=()
  special=$(cd "$from" && find . -mindepth 1 ! -type f ! -type d -print -quit)
  [[ -z "$special" ]] || fail "$from/${special#./} is neither a file nor a folder"
  while IFS= read -r -d '' path; do
    path=${path#./}
    listed_name "$what" "$path" "$rule"
    into+=("$path")
  done < <(cd "$from" && find . -type f -print0 | sort -z)
}
list_files "$folder" paths "" ""
n=${#paths[@]}
[[ $n -gt 0 ]] || fail "$folder holds no file"
optional_paths=()
if [[ -n "$optional" ]]; then
  optional=$(cd "$optional" && pwd -P)
  case $out/ in
    "$optional"/*) fail "OUT_DIR must not lie inside the --optional folder" ;;
  esac
  list_files "$optional" optional_paths "--optional " shown
fi
m=${#optional_paths[@]}
l=0
if [[ -n "$localization" ]]; then
  localization_name=${localization##*/}
  listed_name "--localization " "$localization_name" utf8
  l=1
fi

stage=$(mktemp -d "$stage_prefix.XXXXXX") || fail "$parent cannot be written"
trap 'if [[ -f "$stage/commit" ]]; then commit_stage "$stage"; else rm -rf -- "$stage"; fi' EXIT
# An author's ^C or a kill ends through the EXIT trap too.
trap 'exit 1' INT TERM HUP
printf 'setup-pack-list 1\n' >"$stage/packs.list"
# $1 the pack's name, $2 the file, $3 its path below the install folder.
add_pack() {
  local size md5
  cp -- "$2" "$stage/$1"
  size=$(stat -c %s -- "$stage/$1")
  md5=$(md5sum -- "$stage/$1" | cut -d' ' -f1 | tr a-f A-F)
  printf '%s\t%s\t%s\t%s\n' "$size" "$md5" "$1" "$3" >>"$stage/packs.list"
}
for i in "${!paths[@]}"; do
  add_pack "pack_$((i + 1)).res_bin" "$folder/${paths[$i]}" "${paths[$i]}"
done
for i in "${!optional_paths[@]}"; do
  add_pack "optional_$((i + 1)).res_bin" "$optional/${optional_paths[$i]}" "${optional_paths[$i]}"
done
((l == 0)) || add_pack VNR_localization.bin "$localization" "$localization_name"

# A field whose value is the bytes of a file: the template is read on the
# player's machine, where no path of the author's machine names anything.
hex_field() {
  printf ',\n  "%s": {"hex": "' "$1"
  od -An -v -tx1 -- "$2" | tr -d ' \n' || fail "$2: cannot be read"
  printf '"}'
}

{
  printf '{"kind": 1, "selected": 1, "value4": 1,\n "records": [{'
  printf '"name": %s, "english_name": %s, "packs": %d, ' "$(json_text "$name")" "$(json_text "$english")" "$n"
  printf '"pattern": "pack_*.res_bin", "password": %s, ' "$(json_text "$password")"
  printf '"author": %s, "site": %s, "description": %s}],\n' "$(json_text "$author")" "$(json_text "$site")" "$(json_text "$description")"
  printf ' "fields": {\n  "完成介绍语": %s' "$(json_text "$finish")"
  [[ -z "$finish_url" ]] || printf ',\n  "完成后打开网址": %s' "$(json_text "$finish_url")"
  [[ -z "$background" ]] || hex_field 背景图片 "$background"
  [[ -z "$picture_left" ]] || printf ',\n  "图片左边": "%s"' "$picture_left"
  [[ -z "$picture_top" ]] || printf ',\n  "图片顶边": "%s"' "$picture_top"
  for i in "${!carousel[@]}"; do hex_field "轮番图片$((i + 1))" "${carousel[$i]}"; done
  [[ -z "$music" ]] || hex_field 背景音乐 "$music"
  # The pack list page's rows under its header, each line ending in \r\n
  # but the last; the core library enciphers them as the window reads them.
  if ((m > 0)); then
    rows=$(json_text "文件|说明")
    for i in "${!optional_paths[@]}"; do
      row=$(json_text "optional_$((i + 1)).res_bin|${optional_paths[$i]}")
      rows="${rows%\"}\\r\\n${row#\"}"
    done
    printf ',\n  "文件列表": {"pack_list": %s}' "$rows"
  fi
  printf '}}\n'
} >"$stage/template.json"

printf '%s,%s %s\n' "$n" "$m" "$l" >"$stage/commit.new"
mv -f -- "$stage/commit.new" "$stage/commit"
commit_stage "$stage"
echo "setup_make_packs: $n packs, $m optional, packs.list and template.json in $out"
