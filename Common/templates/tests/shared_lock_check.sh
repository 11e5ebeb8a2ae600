#!/bin/sh
# shared_lock_check.sh <source root>
#
# A lock shared between processes is waited for only through LockWait.cpp
# (and the free take inlined in LockWait.h),
# whose waits are bounded and tell a stopped holder from a working one: no
# other source takes a process-shared mutex (pthread_mutex_lock, _trylock,
# _timedlock, _clocklock), a blocking flock (one without LOCK_NB), a record
# lock that waits (F_SETLKW, F_OFD_SETLKW), lockf, or a semaphore wait.
# Releases and non-blocking tries through flock are left alone.
# Patterns and sorting read source text: the same in every user's locale.
export LC_ALL=C
root=$1
cd "$root" || exit 1
calls='(^|[^A-Za-z0-9_])(pthread_mutex_(lock|trylock|timedlock|clocklock)[[:space:]]*\(|F_(OFD_)?SETLKW([^A-Za-z0-9_]|$)|lockf[[:space:]]*\(|sem_(wait|timedwait|clockwait)[[:space:]]*\(|flock[[:space:]]*\()'
# One search over the tree; then, per line found, comments are dropped (//
# to the line's end, /* */ on the line, lines that continue a block) and the
# line looked at again.
found=$(grep -rn -E --include='*.cpp' --include='*.h' --include='*.c' --include='*.cc' --include='*.hpp' \
  --exclude-dir='build' --exclude-dir='build-*' --exclude-dir='.git' "$calls" . 2>/dev/null |
  sed 's,^\./,,' | grep -v -E '^([^:]*/)?(tests|fuzz|testing|bench|examples|third_party)/' |
  grep -v -E '^Common/templates/LockWait\.(cpp|h):' |
  awk -v calls="$calls" '{
    at = index($0, ":"); rest = substr($0, at + 1); at2 = index(rest, ":")
    text = substr(rest, at2 + 1)
    sub(/\/\/.*$/, "", text); gsub(/\/\*[^*]*\*\//, "", text)
    if (text ~ /^[[:space:]]*\*/) next
    if (text !~ calls) next
    if (text ~ /flock[[:space:]]*\([^;]*LOCK_(NB|UN)/ || text ~ /struct[[:space:]]+flock/) next
    print
  }')
if [ -n "$found" ]; then
  echo "A lock shared between processes taken outside LockWait.cpp (use lockSharedMutex or lockSharedFile):"
  printf '%s\n' "$found"
  exit 1
fi
echo "every shared lock is waited for through LockWait.cpp"
