#!/bin/sh
# Runs protoc (the command and its arguments), passing over its one warning
# about an import that no field of the schema uses: the schemas keep every
# import their registered descriptors list, so that warning names nothing to
# mend, and a build's output stays free of lines nobody acts on. Every other
# line and protoc's exit status come through unchanged.
err=$(mktemp) || exit 1
"$@" 2>"$err"
status=$?
grep -v -E 'warning: Import .* is unused\.$' "$err" >&2
rm -f "$err"
exit "$status"
