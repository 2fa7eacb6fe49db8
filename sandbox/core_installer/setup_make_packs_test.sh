#!/usr/bin/env bash
# setup_make_packs on the folders an author may hand it: a tree becomes packs
# whose list names each file's size, MD5 and path; what cannot be packed is
# refused with the reason and leaves no list behind.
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

refused() {
  local why=$1
  shift
  local out
  if out=$(bash "$script" "$@" 2>&1); then fail "accepted: $*"; fi
  grep -q -- "$why" <<<"$out" || fail "no \"$why\" in: $out"
}
mkdir -p "$work/links" "$work/empty" "$work/tab"
ln -s /etc/passwd "$work/links/l1"
ln -s /etc/hosts "$work/links/l2"
printf 'x' >"$work/tab/a"$'\t'"b"
refused "neither a file nor a folder" "$work/links" "$work/o1" --name n --english-name e
refused "holds no file" "$work/empty" "$work/o2" --name n --english-name e
refused "a tab" "$work/tab" "$work/o3" --name n --english-name e
refused "must not lie inside" "$src" "$src/out" --name n --english-name e
refused "names the install folder" "$src" "$work/o4" --name n --english-name ../x
refused "are needed" "$src" "$work/o5" --name n
[[ ! -e "$work/o3/packs.list" && ! -e "$work/o3/packs.list.new" ]] ||
  fail "a refused folder left a list"
echo "setup_make_packs_test: done"
