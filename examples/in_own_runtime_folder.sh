#!/bin/sh
# in_own_runtime_folder.sh <root> <name> <command> [<argument>...]
#
# Runs the command in a runtime folder of its own, <root>/<name>-<pid of this
# shell>, made by a plain mkdir as a user makes it, as QUON_RUNTIME_DIR and
# as the working folder. Runs of the suite that overlap in one build never
# share it, and the sweep at the end of a run leaves it while this shell
# lives. Removed after a normal end; what a failed run left goes with the
# next sweep, together with the shared-memory blocks named after the folder.
#
# The command gets a home of its own as well, so that no settings file or
# cache of the user's (~/.config/quon/rt.conf) reaches it; removed at the end.
root=$1
name=$2
shift 2
dir=$root/$name-$$
# The sweep of another run removes the root once it is empty, maybe between
# the making of the root and of the folder: make both again.
tries=0
until mkdir -p "$root" && mkdir -m 0755 "$dir" 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -ge 20 ]; then
    mkdir -m 0755 "$dir" || exit 1
    break
  fi
done
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
cd "$dir" || exit 1
unset APPDATA
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share \
  XDG_STATE_HOME=$home/.local/state QUON_RUNTIME_DIR=$dir "$@"
status=$?
if [ "$status" -eq 0 ]; then
  cd / && rm -rf "$dir"
fi
exit "$status"
