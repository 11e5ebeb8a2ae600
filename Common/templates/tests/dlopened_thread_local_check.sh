#!/bin/sh
# dlopened_thread_local_check.sh <source root>
#
# The libraries loaded with dlopen (the simulated board's hal, hw, modrun and
# logging stand-ins, the applet libraries) and the platform code built into
# every library keep no per-thread state in a plain thread_local: in a
# library loaded at run time it lives in dynamic TLS, whose blocks
# LeakSanitizer's tracer misreads at exit (it crashes the process's last
# check). Such state goes under a thread-specific key (see ThreadId.h), or
# into the initial-exec model where it is a few bytes.
# Patterns and sorting read source text: the same in every user's locale.
export LC_ALL=C
root=$1
cd "$root" || exit 1
found=$(grep -rn --include='*.cpp' --include='*.h' --include='*.c' -E '(^|[^A-Za-z0-9_])thread_local([^A-Za-z0-9_]|$)' \
  sim Runtime/applets Common/templates Common/imgstore |
  grep -v -E '/(tests|fuzz|testing)/' |
  grep -v -E '^[^:]*:[0-9]+:[[:space:]]*//' |
  grep -v 'tls_model("initial-exec")')
if [ -n "$found" ]; then
  echo "A thread_local in a library loaded with dlopen (use a thread-specific key, or the initial-exec model):"
  printf '%s\n' "$found"
  exit 1
fi
echo "no dynamic thread_local in the dlopened libraries"
