#!/usr/bin/env bash
# velk_api shows only the binding manifest's names and velk::VelkResultName;
# both libraries carry the SDK's major version in their SONAMEs (a game links
# against libvelk_api.so.1 and takes any 1.x), keep the full version in their
# file names and bring no fmt of their own to a game's process.
#
#   exports_test.sh VELK_API IMPLEMENTATION MANIFEST VERSION
set -euo pipefail
api=$1
impl=$2
manifest=$3
version=$4
major=${version%%.*}
status=0
exports() { nm -D --defined-only "$1" | awk '{print $3}' | sort -u; }

expected_api=$( (cut -d' ' -f1 "$manifest"; echo _ZN4velk14VelkResultNameEi) | sort -u)
if ! diff <(echo "$expected_api") <(exports "$api") >/tmp/exports_diff.$$; then
  echo "velk_api exports differ from its manifest (< missing, > extra):"
  cat /tmp/exports_diff.$$
  status=1
fi
rm -f /tmp/exports_diff.$$
for lib in "$api" "$impl"; do
  soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  if [[ "$soname" != *".so.$major" ]]; then
    echo "$lib: SONAME $soname does not end in the major version $major"
    status=1
  fi
  file=$(readlink -f "$lib")
  if [[ "$file" != *".so.$version" ]]; then
    echo "$lib: the file $file does not carry the version $version"
    status=1
  fi
  if readelf -d "$lib" | grep -q 'NEEDED.*libfmt'; then
    echo "$lib: needs libfmt at run time"
    status=1
  fi
done
((status == 0)) && echo "exports, SONAMEs and fmt: as expected"
exit $status
