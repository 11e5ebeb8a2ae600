#!/bin/sh
# check_cases.sh <check.py> <cases> <C++ compiler>
#
# Compiles each case of <cases> into an object and runs the check on it as
# the object it names: a case marked reject must be named in the check's
# output, one marked accept must pass. Says which case went wrong.
# Patterns and sorting read source text: the same in every user's locale.
export LC_ALL=C
check=$1 cases=$2 cxx=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/object-references.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
awk -v work="$work" '
/^=== / {
  if (out != "") close(out)
  count++
  name = $4
  sub(/:$/, "", name)
  out = sprintf("%s/%03d-%s.cpp", work, count, name)
  print "// " $0 > out
  next
}
out != "" { print > out }
' "$cases"
status=0
count=0
for source in "$work"/*.cpp; do
  [ -e "$source" ] || continue
  count=$((count + 1))
  verdict=$(sed -n '1s,^// === \([a-z]*\) .*,\1,p' "$source")
  object=$(sed -n '1s,^// === [a-z]* \([^ ]*\) .*,\1,p' "$source")
  name=$(basename "$source" .cpp)
  if ! "$cxx" -std=c++20 -O2 -fPIC -c "$source" -o "$work/$name.o" 2>"$work/out"; then
    echo "$name: does not compile (a slip of the case):"
    cat "$work/out"
    status=1
    continue
  fi
  python3 "$check" --objects "$object=$work/$name.o" >"$work/out" 2>&1
  code=$?
  case $verdict in
  reject)
    if [ "$code" -ne 1 ] || ! grep -q "^$object: " "$work/out"; then
      echo "$name: not rejected (exit $code): $(head -1 "$source")"
      cat "$work/out"
      status=1
    fi
    ;;
  accept)
    if [ "$code" -ne 0 ]; then
      echo "$name: rejected, and must not be: $(head -1 "$source")"
      cat "$work/out"
      status=1
    fi
    ;;
  *)
    echo "$name: no verdict"
    status=1
    ;;
  esac
done
[ "$count" -gt 0 ] || { echo "no cases in $cases"; exit 1; }
echo "$count cases"
exit "$status"
