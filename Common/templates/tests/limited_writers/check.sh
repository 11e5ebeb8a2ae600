#!/bin/sh
# check.sh <cases> <C++ compiler> <C compiler> <include folder> <option>...
#
# Compiles each case of <cases> alone with the options a library source gets
# (<option>...: the header ahead of it and -Werror=unused-result): a case
# marked reject must fail to compile, and compile without those options; one
# marked refused (refused by FileSizeLimit.h itself) must fail either way; a
# case marked accept must compile. Says which case went wrong and why.
# Patterns and sorting read source text: the same in every user's locale.
export LC_ALL=C
cases=$1 cxx=$2 cc=$3 include=$4
shift 4
work=$(mktemp -d "${TMPDIR:-/tmp}/limited-writers.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
awk -v work="$work" '
/^=== / {
  if (out != "") close(out)
  count++
  name = $4
  sub(/:$/, "", name)
  out = sprintf("%s/%03d-%s-%s.%s", work, count, $2, name, $3)
  print "// " $0 > out
  next
}
out != "" { print > out }
' "$cases"
status=0
count=0
compile() {  # <case file> <option>...: the compiler's answer
  source=$1
  shift
  case $source in
  *.c) "$cc" -std=c11 -Wall -Wextra -I"$include" -I"$include/../../include" "$@" -fsyntax-only "$source" ;;
  *) "$cxx" -std=c++20 -Wall -Wextra -I"$include" -I"$include/../../include" "$@" -fsyntax-only "$source" ;;
  esac
}
for source in "$work"/*.c "$work"/*.cpp; do
  [ -e "$source" ] || continue
  count=$((count + 1))
  name=$(basename "$source")
  case $name in
  *-reject-*)
    if compile "$source" "$@" >"$work/out" 2>&1; then
      echo "$name: compiled, and must not: $(head -1 "$source")"
      status=1
    elif ! compile "$source" >"$work/out" 2>&1; then
      echo "$name: does not compile even without the header (a slip of the case):"
      cat "$work/out"
      status=1
    fi
    ;;
  *-refused-*)
    if compile "$source" "$@" >"$work/out" 2>&1; then
      echo "$name: compiled, and must not: $(head -1 "$source")"
      status=1
    fi
    ;;
  *-accept-*)
    if ! compile "$source" "$@" >"$work/out" 2>&1; then
      echo "$name: did not compile, and must: $(head -1 "$source")"
      cat "$work/out"
      status=1
    fi
    ;;
  esac
done
[ "$count" -gt 0 ] || { echo "no cases in $cases"; exit 1; }
echo "$count cases"
exit "$status"
