#!/bin/sh
# cases.sh <check.sh> <binding header> <C++ compiler> <C compiler> <include folder> <option>...
#
# One pair of cases per entry that QuonHalBinding.h marks as mixing a value
# with a refusal, read from the header itself: the raw entry must not compile
# as a library source (and must without the options), its checked form of
# HalCalls.h must. A call with arguments is in the fixed cases beside.
# Names are matched in the C locale: in a Turkish one [A-Za-z] leaves out I.
export LC_ALL=C
check=$1 header=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/hal-entries.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
entries=$(sed -n 's/^QUON_MIXED_ANSWER .*[ *]\(QHal[A-Za-z0-9]*\)(.*/\1/p' "$header")
if [ "$(echo "$entries" | wc -w)" -lt 10 ]; then
  echo "found only $(echo "$entries" | wc -w) marked entries in $header"
  exit 1
fi
cat "$(dirname "$0")/cases.txt" >"$work/cases.txt"
for entry in $entries; do
  cat >>"$work/cases.txt" <<CASE

=== reject cpp raw-$entry: the entry itself, taken as a library source takes it
#include "QuonHalBinding.h"
void f() { auto entry = &::$entry; (void)entry; }

=== accept cpp checked-$entry: its checked form
#include "HalCalls.h"
void f() { auto entry = &quon::templates::hal::checked::$entry; (void)entry; }
CASE
done
sh "$check" "$work/cases.txt" "$@"
