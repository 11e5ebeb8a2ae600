#!/usr/bin/env bash
# Every C block of the README and of docs/, built against the installation tree with its
# pkg-config files and run as a user runs it, so that no block can drift from
# the libraries.
#
# A block that holds `main` is a whole program. Any other block is the body
# of one: its #include lines go first, the rest into `int main(void)`, which
# returns 0 at its end. Each program runs in a runtime folder of its own, on
# the installation's boards, or on those of etc/quon-sim-camera.json when the
# block names that file. A master block (ZU_INIT_MASTER) and a slave block
# (ZU_INIT_SLAVE) run together in one folder: the master until the slave has
# ended and Enter reaches it. The block of "Events" runs with
# quon-sim-event beside it, which puts in the event it waits for. The block of "Acquiring frames" runs a second
# time on a board of another type, where its open must fail: it must end
# non-zero and say the code and its text. A block that names
# etc/quon-sim-camera.json runs a second time without it, on board 0 without
# a camera: it must end non-zero, not by a signal, and say the scan's code and
# its text.
#
#   readme_blocks_test.sh <installation> <README.md> <C compiler> [sanitizer flags]
#
# (the documents of docs/ beside README.md are read with it)
#
# QUON_RUNTIME_DIR: the folder under which each run gets a runtime folder of
# its own.
set -euo pipefail
sdk=$(cd "$1" && pwd)
readme=$2
cc=$3
sanitize=${4:-}
runtimes=${QUON_RUNTIME_DIR:?}
source "$(dirname "$0")/script_test.sh"
source "$(dirname "$0")/readme_blocks.sh"
export PKG_CONFIG_PATH=$sdk/lib/pkgconfig
unset QUON_SIM_CONFIG QUON_LOG QUON_LOG_FILE

# The blocks of the README and of docs/, one file each (block-<n>.c), and a
# list "<n>|<section>".
mapfile -t documents < <(readme_documents "$readme")
readme_c_blocks "$work" "${documents[@]}" >"$work/blocks.txt"
[ -s "$work/blocks.txt" ] || { fail "no C block found in ${documents[*]}"; verdict "readme blocks"; }

# A runtime folder of its own for each run, that only its owner may write
# into whatever the umask.
runtime() {
  mkdir -p "$runtimes/$1"
  chmod go-w "$runtimes/$1"
  echo "$runtimes/$1"
}

# Runs a built block in its folder with the given environment assignments;
# its output in <folder>/out.txt and err.txt.
run_block() {
  local folder=$1 program=$2
  shift 2
  (cd "$folder" && env QUON_RUNTIME_DIR="$folder" "$@" timeout 60 "$program" >out.txt 2>err.txt </dev/null)
}

master='' slave=''
while IFS='|' read -r n section; do
  block=$work/block-$n.c
  name="block $n ($section)"
  program_source "$block" >"$work/program-$n.c"
  # shellcheck disable=SC2086,SC2046  # flags are words
  if ! $cc $sanitize -std=c11 -Wall -Wextra -Werror -Wno-unused-variable -Wno-unused-but-set-variable \
      "$work/program-$n.c" -o "$work/program-$n" $(pkg-config --cflags --libs tavrik5 genicam imgstore) \
      -Wl,-rpath,"$sdk/lib" 2>"$work/compile-$n.txt"; then
    cat "$work/compile-$n.txt" >&2
    fail "$name does not build"
    continue
  fi
  if grep -q 'ZU_INIT_MASTER' "$block"; then
    master=$n
    continue
  elif grep -q 'ZU_INIT_SLAVE' "$block"; then
    slave=$n
    continue
  fi
  boards=()
  grep -q 'quon-sim-camera\.json' "$block" && boards=(QUON_SIM_CONFIG="$sdk/etc/quon-sim-camera.json")
  folder=$(runtime "block-$n")
  injector=''
  if [ "$section" = "Events" ]; then
    # The event the README puts in beside the block (its wait would run out alone).
    QUON_RUNTIME_DIR=$folder "$sdk/bin/quon-sim-event" -w 30 -m 0x1 -t 12345 1 >"$folder/event.txt" 2>&1 &
    injector=$!
  fi
  if ! run_block "$folder" "$work/program-$n" "${boards[@]}"; then
    cat "$folder/out.txt" "$folder/err.txt" >&2
    fail "$name failed"
  fi
  if [ -n "$injector" ]; then
    wait "$injector" || { cat "$folder/event.txt" >&2; fail "quon-sim-event beside $name failed"; }
    grep -qx 'arrived: 0x1, flags 0x2, time stamp 12345' "$folder/out.txt" ||
      { cat "$folder/out.txt" >&2; fail "$name did not receive the event put in beside it"; }
  fi
  if [ ${#boards[@]} -gt 0 ]; then
    # The installation's boards: no camera on board 0's connector.
    folder=$(runtime "block-$n-no-camera")
    status=0
    run_block "$folder" "$work/program-$n" || status=$?
    if [ "$status" = 0 ] || [ "$status" -ge 124 ]; then
      cat "$folder/out.txt" "$folder/err.txt" >&2
      fail "$name without a camera ended with status $status, not with the scan's code"
    elif ! grep -qF -- "-1210 (Automatic discovery didn't find any camera)" "$folder/err.txt"; then
      cat "$folder/err.txt" >&2
      fail "$name without a camera did not say the scan's code and text"
    fi
  fi
  if [ "$section" = "Acquiring frames" ]; then
    # Board 0 of another type: Zarnex_A1 is not made for it.
    printf '{ "boards": [ { "index": 0, "type": 2626, "folder": "TS-GBE", "dmaChannels": 2 } ] }\n' \
      >"$work/other-type.json"
    folder=$(runtime "block-$n-other-type")
    if run_block "$folder" "$work/program-$n" QUON_SIM_CONFIG="$work/other-type.json"; then
      fail "$name went on on a board of another type"
    elif ! grep -q -- '-2076 (Invalid filename)' "$folder/err.txt"; then
      cat "$folder/err.txt" >&2
      fail "$name did not say why its open failed"
    fi
  fi
done <"$work/blocks.txt"

# The master serves until its standard input ends a line; the slave waits for
# the master's start-up, works through it and ends.
if [ -z "$master" ] || [ -z "$slave" ]; then
  fail "the README has no master block and slave block (master: '${master}', slave: '${slave}')"
else
  folder=$(runtime sharing)
  trap '' PIPE  # a master that ended early must not end this script with the line it no longer reads
  mkfifo "$work/enter"
  (cd "$folder" && QUON_RUNTIME_DIR=$folder timeout 90 "$work/program-$master" <"$work/enter" \
      >master-out.txt 2>master-err.txt) &
  master_pid=$!
  exec 3>"$work/enter"
  slave_status=0
  (cd "$folder" && QUON_RUNTIME_DIR=$folder timeout 60 "$work/program-$slave" </dev/null \
      >slave-out.txt 2>slave-err.txt) || slave_status=$?
  echo >&3 || true
  exec 3>&-
  master_status=0
  wait "$master_pid" || master_status=$?
  if [ "$slave_status" != 0 ] || [ "$master_status" != 0 ]; then
    cat "$folder"/master-*.txt "$folder"/slave-*.txt >&2
    fail "master (exit $master_status) and slave (exit $slave_status) did not work together"
  fi
fi

verdict "readme blocks ($(grep -c . "$work/blocks.txt") C blocks)"
