#!/usr/bin/env bash
# Runs a test command (a script that starts our programs) in a sanitizer
# build so that a report from any process it starts fails it, as the test
# programs' own collector does for theirs: every process below writes its
# report into a folder of this run instead of a standard error nobody reads.
#
#   collect_child_reports.sh COMMAND [ARGS...]
set -uo pipefail
if (($# == 0)); then
  echo "collect_child_reports: no command" >&2
  exit 2
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/velk-sanitizer-XXXXXX") || exit 2
trap 'rm -rf "$dir"' EXIT
# A test program below makes its own report folder inside this one.
export VELK_SANITIZER_REPORT_DIR="$dir"
# Each sanitizer's runtime reads its own variable; a later log_path wins over
# one the command inherited.
for variable in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
  export "$variable=${!variable:+${!variable}:}log_path=$dir/report"
done
"$@"
status=$?
shopt -s nullglob
reports=("$dir"/report*)
for report in "${reports[@]}"; do
  echo "collect_child_reports: a process started by $1 reported" \
    "($(basename "$report")):" >&2
  cat "$report" >&2
done
if ((${#reports[@]} > 0 && status == 0)); then status=1; fi
exit "$status"
