#!/bin/sh
# file_writers_check_test.sh <file_writers_check.sh> <fixtures folder>
#
# The check against a table of small sources, one a fixture file: its first
# line says "// reject: why" or "// accept: why"; a line "// at: path" puts it
# there (by default Common/lib/src/Writer.cpp). Each fixture is checked alone,
# in a source tree of its own; a rejected one must be named in the output.
# Patterns and sorting read source text: the same in every user's locale.
export LC_ALL=C
check=$1
fixtures=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/file-writers-check.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
count=0
for fixture in "$fixtures"/*.fixture; do
  count=$((count + 1))
  name=$(basename "$fixture" .fixture)
  verdict=$(sed -n '1s,^// \(reject\|accept\): .*,\1,p' "$fixture")
  at=$(sed -n 's|^// at: ||p' "$fixture")
  at=${at:-Common/lib/src/Writer.cpp}
  root=$work/$name
  mkdir -p "$root/$(dirname "$at")"
  cp "$fixture" "$root/$at"
  sh "$check" "$root" >"$root.out" 2>&1
  code=$?
  case $verdict in
  reject)
    if [ "$code" -ne 1 ] || ! grep -q "^$at:" "$root.out"; then
      echo "$name: not rejected (exit $code): $(head -1 "$fixture")"
      cat "$root.out"
      status=1
    fi
    ;;
  accept)
    if [ "$code" -ne 0 ]; then
      echo "$name: rejected (exit $code): $(head -1 "$fixture")"
      cat "$root.out"
      status=1
    fi
    ;;
  *)
    echo "$name: its first line says neither reject nor accept"
    status=1
    ;;
  esac
done
[ "$count" -gt 0 ] || { echo "no fixtures in $fixtures"; exit 1; }
exit "$status"
