#!/usr/bin/env bash
# The README's commands as a newcomer types them after `scripts/demo`, taken
# from README.md itself so that the two cannot drift apart, and the built-in
# board that grab meets without a board file.
#
# A work folder plays the top of the source tree: in it `build-demo` (the
# folder scripts/demo makes) is the build under test and `examples` the
# source's. The README's lines run there unchanged but for <installation>,
# which becomes a folder of the work folder, and, in a sanitizer build, the
# sanitizer's flags after `cc` (its libraries need them).
#
#   readme_test.sh <build folder> <source folder> <C compiler> [sanitizer flags]
#
# QUON_RUNTIME_DIR: the folder under which each run gets a runtime folder of
# its own (each description of board 0 keeps its state apart).
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
cc=$3
sanitize=${4:-}
runtimes=${QUON_RUNTIME_DIR:?}
# The README's build lines paste pkg-config's flags unquoted, and those cannot
# carry a path with a blank: the installation's folder, in the work folder,
# must hold none even where TMPDIR does.
case ${TMPDIR:-} in *[[:space:]]*) export TMPDIR=/tmp ;; esac
source "$(dirname "$0")/script_test.sh"
source "$(dirname "$0")/readme_blocks.sh"
# The README and the documents of docs/ that hold its long references: every
# command, table and figure below is looked for in all of them.
mapfile -t documents < <(readme_documents "$source/README.md")
ln -s "$build" "$work/build-demo"
ln -s "$source/examples" "$work/examples"
installation=$work/installation

# The README's command blocks (lines indented by four spaces or more), in
# README.md and docs/, whose first line matches the pattern, with their
# continuation lines, one command a line.
readme_commands() {
  awk -v pattern="$1" '
    FNR == 1 { going = 0; command = "" }
    /^    / { line = $0; sub(/^ +/, "", line)
              if (going || line ~ pattern) {
                going = sub(/ *\\$/, " ", line)
                command = command line
                if (!going) { print command; command = "" }
              }
              next }
    { going = 0; command = "" }' "${documents[@]}"
}

# Runs one README command in the work folder with <installation> put in and
# `cc` carrying the sanitizer's flags; the rest of the environment as given.
run_readme() {
  # Quoted as a word of its own: the installation's path may hold a space.
  local quoted
  quoted=$(printf '%q' "$installation")
  local command=${1//<installation>/"$quoted"}
  (cd "$work" && CC_WRAP="$cc $sanitize" bash -euo pipefail -c "cc() { \$CC_WRAP \"\$@\"; }; $command")
}

# A runtime folder of its own for each run, that only its owner may write
# into whatever the umask (as scripts/demo makes its folders).
runtime() {
  mkdir -p "$runtimes/$1"
  chmod go-w "$runtimes/$1"
  echo "$runtimes/$1"
}

echo "--- the documents"
# Every document of docs/ is linked from the README, and every link between
# the documents leads to one that is there.
for document in "${documents[@]:1}"; do
  grep -qF "](docs/$(basename "$document"))" "$source/README.md" ||
    fail "the README links no docs/$(basename "$document")"
done
for document in "${documents[@]}"; do
  while read -r target; do
    [ -f "$(dirname "$document")/$target" ] || fail "$(basename "$document") links $target, which is not there"
  done < <(LC_ALL=C grep -o '](\([a-z/-]*\.md\))' "$document" | sed 's/^](\(.*\))$/\1/')
done

echo "--- install"
install_line=$(readme_commands '^cmake --install build-demo ')
[ "$(printf '%s\n' "$install_line" | grep -c .)" = 1 ] || fail "the README's install command was not found once"
installation=$work/first run_readme "$install_line" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "the install command failed"; }
if [ ! -x "$work/first/bin/grab" ]; then
  fail "the install command installed no bin/grab"
  exit 1  # everything after builds on the installation
fi
# Moved as a whole, as the README allows, before anything is built against it.
mv "$work/first" "$installation"

echo "--- camera"
camera_line=$(readme_commands '^QUON_SIM_CONFIG=build-demo/.*/bin/camera')
case $camera_line in
  QUON_SIM_CONFIG=build-demo/sdk/etc/quon-sim-camera.json\ build-demo/sdk/bin/camera) ;;
  *) fail "the README's camera command was not found: '$camera_line'" ;;
esac
if ! QUON_RUNTIME_DIR=$(runtime camera-line) run_readme "$camera_line" >"$work/camera.log" 2>&1; then
  cat "$work/camera.log" >&2
  fail "the README's camera command failed"
fi
[ -s "$work/camera-last-frame.tif" ] || fail "the camera command stored no frame"
# Where its files are, whatever the working folder: absolute paths.
for said in "stored the last frame in" "saved the board configuration in" "saved the camera's parameters in"; do
  grep -q "^$said /" "$work/camera.log" || fail "camera gave no absolute path after '$said': $(cat "$work/camera.log")"
done

echo "--- pkg-config"
pkg_lines=$(readme_commands '^(export PKG_CONFIG_PATH=<installation>|cc -std=c11 examples/)')
for program in grab camera; do
  printf '%s\n' "$pkg_lines" | grep -q "^cc -std=c11 examples/$program.c -o $program " ||
    fail "the README builds no $program with pkg-config"
done
if run_readme "$pkg_lines" >"$work/pkg.log" 2>&1; then
  QUON_RUNTIME_DIR=$(runtime pkg-grab) "$work/grab" -n 20 -r 4 -o "$work/grab.tif" >"$work/run.log" 2>&1 ||
    { cat "$work/run.log" >&2; fail "grab built with the README's pkg-config command did not run"; }
  QUON_RUNTIME_DIR=$(runtime pkg-camera) QUON_SIM_CONFIG=$installation/etc/quon-sim-camera.json \
    "$work/camera" -n 10 -x 256 -y 64 -o "$work/camera.tif" >"$work/run.log" 2>&1 ||
    { cat "$work/run.log" >&2; fail "camera built with the README's pkg-config command did not run"; }
else
  cat "$work/pkg.log" >&2
  fail "the README's pkg-config commands did not build"
fi

echo "--- a program built with pkg-config, after the installation moved"
# Its run path names the installation where it was: the README says so and
# names the libraries for the run instead.
moved_line=$(readme_commands '^LD_LIBRARY_PATH=<installation>/lib [.]/grab')
if [ "$(printf '%s\n' "$moved_line" | grep -c .)" != 1 ]; then
  fail "the README's line for a moved installation was not found: '$moved_line'"
elif [ -x "$work/grab" ]; then
  mv "$installation" "$work/moved"
  if (cd "$work" && QUON_RUNTIME_DIR=$(runtime moved-bare) ./grab -n 5 >"$work/moved.log" 2>&1); then
    fail "grab ran after its installation moved, where the README says it stops"
  fi
  installation=$work/moved QUON_RUNTIME_DIR=$(runtime moved) run_readme "$moved_line" >"$work/moved.log" 2>&1 ||
    { cat "$work/moved.log" >&2; fail "the README's line for a moved installation did not run grab"; }
  mv "$work/moved" "$installation"
fi

echo "--- events"
# The block of "Events" as the program events.c, built and run beside
# quon-sim-event by the README's lines, in a folder whose build-demo/sdk is
# the moved installation.
mkdir -p "$work/events/build-demo" "$work/events-blocks"
ln -s "$installation" "$work/events/build-demo/sdk"
readme_c_blocks "$work/events-blocks" "${documents[@]}" >"$work/events-blocks/list.txt"
events_block=$(sed -n 's/^\([0-9]*\)|Events$/\1/p' "$work/events-blocks/list.txt")
event_lines=$(readme_commands '^(export PKG_CONFIG_PATH=[$]PWD/build-demo/|cc -std=c11 events[.]c |[.]/events &)')
if [ "$(printf '%s\n' "$events_block" | grep -c .)" != 1 ] || [ "$(printf '%s\n' "$event_lines" | grep -c .)" != 3 ]; then
  fail "the README's events block ('$events_block') or its three command lines were not found: $event_lines"
else
  program_source "$work/events-blocks/block-$events_block.c" >"$work/events/events.c"
  if ! (cd "$work/events" && QUON_RUNTIME_DIR=$(runtime events) CC_WRAP="$cc $sanitize" timeout 60 \
          bash -euo pipefail -c "cc() { \$CC_WRAP \"\$@\"; }; $event_lines") >"$work/events.log" 2>&1; then
    cat "$work/events.log" >&2
    fail "the README's events commands failed"
  elif ! grep -qx 'arrived: 0x1, flags 0x2, time stamp 12345' "$work/events.log" ||
       ! grep -q '^quon-sim-event: put an event record into group 1 of board 0' "$work/events.log"; then
    cat "$work/events.log" >&2
    fail "the event put in by the README's command did not arrive"
  fi
fi

echo "--- the built-in board"
# The installed grab without a board file: it acquires from the test pattern
# of the built-in board's camera port. A file named and missing or not valid
# is said once, on one line.
printf '{\n  "boards": [\n' >"$work/invalid.json"
cp -a "$installation" "$work/no-board-file"
rm "$work/no-board-file/etc/quon-sim.json"
while IFS='|' read -r name program config messages; do
  mkdir -p "$work/$name"
  if ! (cd "$work/$name" && QUON_RUNTIME_DIR=$(runtime "$name") QUON_SIM_CONFIG=$config \
          "$program" -n 5 -r 4 -x 256 -y 256 >out.txt 2>err.txt); then
    cat "$work/$name/err.txt" >&2
    fail "$name: grab failed on the built-in board"
    continue
  fi
  grep -q '^acquired 5 of 5 frames' "$work/$name/out.txt" || fail "$name: not all frames acquired"
  [ "$(grep -c . "$work/$name/err.txt")" = "$messages" ] && [ "$(grep -c '; using the built-in board$' "$work/$name/err.txt")" = "$messages" ] ||
    { cat "$work/$name/err.txt" >&2; fail "$name: standard error is not $messages line(s) on the board file"; }
done <<EOF
no-board-file|$work/no-board-file/bin/grab||0
missing-file|$installation/bin/grab|$work/missing.json|1
invalid-file|$installation/bin/grab|$work/invalid.json|1
EOF

echo "--- every design of the simulated boards, in the size the first section gives"
# The README's table of boards names each board's folder; every design the
# installation holds there acquires with grab on that board, in the size the
# first section names for it (as -x by -y). A design the section leaves out
# fails here.
first_run=$(awk '/^## First run/ { on = 1 } /^Then it runs / { on = 0 } on' "$source/README.md" | tr '\n' ' ')
boards=$(sed -n 's/^| \([0-9]*\) | [0-9]* (`\([^`]*\)`).*/\1 \2/p' "${documents[@]}")
[ "$(printf '%s\n' "$boards" | grep -c .)" -ge 5 ] || fail "the README's table of boards was not found: '$boards'"
while read -r board folder; do
  for design in "$installation/Hardware Applets/$folder"/*.hap; do
    name=$(basename "$design")
    size=$(printf '%s\n' "$first_run" | sed -n "s/.*\`$name\`[^0-9]*\([0-9][0-9]*\) x \([0-9][0-9]*\).*/\1 \2/p")
    if [ -z "$size" ]; then
      fail "the README's first section gives no size for $name of board $board"
      continue
    fi
    read -r x y <<<"$size"
    mkdir -p "$work/design-$name"
    (cd "$work/design-$name" && QUON_RUNTIME_DIR=$(runtime "design-$name") \
       "$installation/bin/grab" -b "$board" -a "$name" -x "$x" -y "$y" -n 3 -r 4 >out.txt 2>err.txt </dev/null) &&
      grep -q "^acquired 3 of 3 frames of $x bytes x $y lines" "$work/design-$name/out.txt" ||
      { cat "$work/design-$name/out.txt" "$work/design-$name/err.txt" >&2; fail "grab -b $board -a $name -x $x -y $y did not acquire"; }
  done
done <<<"$boards"

echo "--- an applet that the board does not run, a board without a camera"
# grab names the applets of the board; camera says why a Camera Link design
# cannot give it the camera's frames, and names the installation's board file
# with a camera when board 0 has none.
installed=$(cd "$installation" && pwd -P)
while IFS='|' read -r name expected command; do
  mkdir -p "$work/$name"
  # The command's words; the installation's path, which may hold a space, is one.
  read -r -a words <<<"$command"
  words=("${words[@]//<installation>/"$installation"}")
  if (cd "$work/$name" && QUON_RUNTIME_DIR=$(runtime "$name") "${words[@]}" >out.txt 2>err.txt </dev/null); then
    fail "$name: '$command' went on"
  elif ! grep -qF -- "$expected" "$work/$name/err.txt"; then
    cat "$work/$name/err.txt" >&2
    fail "$name: '$command' did not say '$expected'"
  fi
done <<EOF
grab-board-1|grab: board 1 (TB12-CXP-4) opens (-a): Acq_QuadCxpArea.hap|<installation>/bin/grab -b 1 -n 5
camera-board-3|has no parameter ZU_CAMERASIMULATOR_ENABLE|<installation>/bin/camera -b 3 -a Acq_ClDualAreaGray.hap -n 5
camera-no-camera|run with QUON_SIM_CONFIG=$installed/etc/quon-sim-camera.json (board 0 with a CoaXPress camera)|<installation>/bin/camera -n 5
EOF

echo "--- the soak line"
# The README's short soak selection takes the short forms only (a label is a
# pattern: "soak" alone would match "soak-long" too), and the scripts select
# the long forms by the whole label.
# (Less the cleanup step that every selection brings along.)
listed() { (cd "$build" && ctest -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p' | grep -vx test_runtime_cleanup | sort); }
soak_pattern=$(cat "${documents[@]}" | grep -o "ctest -L '[^']*'" | sed "s/^ctest -L '\(.*\)'$/\1/" | sort -u)
if [ "$(printf '%s\n' "$soak_pattern" | grep -c .)" != 1 ]; then
  fail "the README names not one ctest -L selection: '$soak_pattern'"
else
  short=$(listed -L "$soak_pattern")
  long=$(listed -L '^soak-long$')
  [ -n "$short" ] && [ -n "$long" ] || fail "no soak tests selected: '$short' / '$long'"
  both=$(comm -12 <(printf '%s\n' "$short") <(printf '%s\n' "$long"))
  [ -z "$both" ] || fail "the README's soak line ($soak_pattern) selects long forms: $both"
fi
grep -qF "ctest -L '^soak-long\$'" "$source/scripts/soak" || fail "scripts/soak does not select the label soak-long exactly"
grep -qF -- "-LE '^soak-long\$'" "$source/scripts/test" || fail "scripts/test does not leave out the label soak-long exactly"

echo "--- figures the code decides"
# A figure the README gives that the code decides is read from what the code
# itself says (its records and messages), never typed here, and the README
# must say it so. The file-size limit it gives is tried both ways.
readme_text=$(cat "${documents[@]}" | tr '\n' ' ' | tr -s ' ')
says() { grep -qF -- "$1" <<<"$readme_text" || fail "the README does not say '$1' ($2)"; }
grouped() { rev <<<"$1" | sed 's/\([0-9]\{3\}\)/\1,/g; s/,$//' | rev; }
# grab on board 0 under a file-size limit (KiB) with the records from level 4
# on (the simulated board's own, which name what its blocks need); its
# standard error in <folder>/err.txt.
grab_under_limit() {
  local name=$1 limit=$2
  mkdir -p "$work/$name"
  (cd "$work/$name" && ulimit -f "$limit" && QUON_RUNTIME_DIR=$(runtime "$name") QUON_LOG='*=4' \
     "$installation/bin/grab" -n 2 -r 2 -o "$work/$name/last.tif" >out.txt 2>err.txt </dev/null)
}
# What a refused block needs, from its record: "<bytes> <KiB>".
needs() {
  sed -n "s/.*$1[^ ]* needs a file of \([0-9]*\) bytes: .* raise it to \([0-9]*\) KiB or more.*/\1 \2/p" "$2" | head -1
}
grab_under_limit file-size-small 16 && fail "grab opened board 0 under a file-size limit of 16 KiB"
read -r board_bytes board_kib <<<"$(needs quon_sim_board_0 "$work/file-size-small/err.txt")" || true
read -r control_bytes control_kib <<<"$(needs quon_sim_control "$work/file-size-small/err.txt")" || true
if [ -z "${board_bytes:-}" ] || [ -z "${control_bytes:-}" ]; then
  cat "$work/file-size-small/err.txt" >&2
  fail "under a small file-size limit the records named no size of the board's or the shared block"
else
  board_mib=$(LC_ALL=C awk -v b="$board_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
  says "one file of $board_mib MiB ($(grouped "$board_bytes") bytes)" "the board's block, $board_bytes bytes"
  says "\`ulimit -f $board_kib\` (KiB) or more" "the limit a board needs, $board_kib KiB"
  says "a file of $board_mib MiB be made" "the board's block"
  says "also one of $control_kib KiB shared by all boards" "the shared block, $control_bytes bytes"
  grab_under_limit file-size-enough "$board_kib" ||
    { cat "$work/file-size-enough/err.txt" >&2; fail "grab did not open board 0 under ulimit -f $board_kib"; }
  if grab_under_limit file-size-short $((board_kib - 1)); then
    fail "grab opened board 0 under ulimit -f $((board_kib - 1)), below what its block needs"
  elif ! grep -q -- '-3000' "$work/file-size-short/err.txt"; then
    cat "$work/file-size-short/err.txt" >&2
    fail "grab under ulimit -f $((board_kib - 1)) did not end with -3000"
  fi
fi
# The record the README quotes, under the limit it quotes.
quoted=$(grep -o '"Failed to initialize frame grabber: Board 0 cannot be opened: [^"]*"' <<<"$readme_text" | tr -d '"')
quoted_bytes=$(sed -n 's/.*(\([0-9]*\) bytes, ulimit -f)$/\1/p' <<<"$quoted")
if [ -z "$quoted_bytes" ]; then
  fail "the README quotes no record of a board refused for the file-size limit: '$quoted'"
elif grab_under_limit file-size-quoted $((quoted_bytes / 1024)); then
  fail "grab opened board 0 under the limit the README quotes ($quoted_bytes bytes)"
elif ! grep -qF -- "$quoted" "$work/file-size-quoted/err.txt"; then
  cat "$work/file-size-quoted/err.txt" >&2
  fail "grab under $quoted_bytes bytes did not write the record the README quotes: '$quoted'"
fi
# grab's numbers, as its refusal names their bound.
grab_most=$("$installation/bin/grab" -n 99999999999 2>&1 >/dev/null |
             sed -n "s/.*a whole number from [0-9]* to \([0-9]*\)$/\1/p" || true)
[ -n "$grab_most" ] && says "The numbers are whole numbers up to $grab_most" "grab's bound" ||
  fail "grab named no bound of its numbers"
# The status of a command line that grab or quon-sim-event cannot take.
status=0
"$installation/bin/grab" -n x >/dev/null 2>&1 || status=$?
says "what it takes, and the usage, and the status $status." "grab's status on a usage error"
status=0
"$installation/bin/quon-sim-event" -x 1 >/dev/null 2>&1 || status=$?
says "the reason and the usage on standard error, and the status $status;" "quon-sim-event's status on a usage error"
# The camera parameters' file that the camera command saved: its header as
# the documents quote it, then an empty line; a string between quotes.
parameters=$work/camera-parameters.txt
if [ -s "$parameters" ]; then
  says "The file begins with the line \`$(head -1 "$parameters")\` and an empty line." "the parameter file's header"
  [ -z "$(sed -n 2p "$parameters")" ] || fail "the parameter file's second line is not empty"
  grep -qE '^#?DeviceVendorName=".*"$' "$parameters" ||
    fail "the parameter file holds no string between quotes: $(grep DeviceVendorName "$parameters")"
else
  fail "the camera command saved no camera parameters"
fi
# camera's own numbers and the status of a command line it cannot take.
camera_most=$("$installation/bin/camera" -n 99999999999 2>&1 >/dev/null |
               sed -n "s/.*a whole number from [0-9]* to \([0-9]*\)$/\1/p" || true)
[ -n "$camera_most" ] && says "\`camera\`'s numbers (\`-n\`, \`-b\`, \`-x\`, \`-y\`) are whole numbers up to $camera_most" "camera's bound" ||
  fail "camera named no bound of its numbers"
status=0
"$installation/bin/camera" -f x >/dev/null 2>&1 || status=$?
says "a number above 0; a value that is none ends it with the option, what it takes, and the usage, and the status $status." \
  "camera's status on a usage error"
# camera's limits: the applet's and the camera's, as their refusals and
# records name them.
camera_refused() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  if (cd "$work/$name" && QUON_RUNTIME_DIR=$(runtime "$name") QUON_LOG='*=5' \
        QUON_SIM_CONFIG=$installation/etc/quon-sim-camera.json \
        "$installation/bin/camera" -n 1 "$@" >out.txt 2>err.txt </dev/null); then
    fail "camera $* went on"
  fi
  cat "$work/$name/err.txt"
}
said=$(camera_refused camera-applet-step -x 12 | grep -o 'ZU_WIDTH failed: -[0-9]*' | head -1)
[ -n "$said" ] && says "(\`-x 12\`: \`$said\`)" "camera -x 12" || fail "camera -x 12 was not refused by the applet"
errors=$(camera_refused camera-width-step -x 24)
said=$(grep -o 'setting Width failed: -[0-9]*' <<<"$errors" | head -1)
read -r step least <<<"$(sed -n 's/.*is not a multiple of the increment \([0-9]*\) above the minimum \([0-9]*\).*/\1 \2/p' <<<"$errors" | head -1)"
if [ -z "$said" ] || [ -z "${step:-}" ]; then
  printf '%s\n' "$errors" >&2
  fail "camera -x 24 was not refused by the camera's step"
else
  says "(\`-x 24\`: \`$said\`)" "camera -x 24"
  says "(\`is not a multiple of the increment $step above the minimum $least\`)" "the camera's record"
  widest=$(camera_refused camera-width-most -x 8192 | sed -n "s/.*\[Width\] Value '8192' greater than allowed maximum '\([0-9]*\)'.*/\1/p" | head -1)
  highest=$(camera_refused camera-height-most -y 8192 | sed -n "s/.*\[Height\] Value '8192' greater than allowed maximum '\([0-9]*\)'.*/\1/p" | head -1)
  fastest=$(camera_refused camera-rate-most -f 5000 | sed -n "s/.*\[AcquisitionFrameRate\] Value '5000' greater than allowed maximum '\([0-9.]*\)'.*/\1/p" | head -1)
  slowest=$(camera_refused camera-rate-least -f 0.001 | sed -n "s/.*\[AcquisitionFrameRate\] Value '0.001' lower than allowed minimum '\([0-9.]*\)'.*/\1/p" | head -1)
  if [ -z "$widest" ] || [ -z "$highest" ] || [ -z "$fastest" ] || [ -z "$slowest" ]; then
    fail "camera's records named no limit: width '$widest', height '$highest', rate '$slowest' to '$fastest'"
  else
    says "widths from $least to $widest in steps of $step" "the camera's widths"
    says "heights from 1 to $highest" "the camera's heights"
    says "rates from $slowest to $fastest frames per second" "the camera's rates"
  fi
fi
# quon-sim-event's group and payload words, as its refusals name them.
groups=$("$installation/bin/quon-sim-event" 99999 2>&1 | sed -n "s/.*is not a group (\(0 to [0-9]*\)).*/\1/p" || true)
[ -n "$groups" ] && says "the event group \`group\` ($groups)" "quon-sim-event's groups" ||
  fail "quon-sim-event named no range of groups"
words=$("$installation/bin/quon-sim-event" -p "$(seq -s, 0 999)" 0 2>&1 |
         sed -n "s/.*more than \([0-9]*\) payload words.*/\1/p" || true)
[ -n "$words" ] && says "(16 bits each, up to $words)" "quon-sim-event's payload words" ||
  fail "quon-sim-event named no bound of its payload words"

echo "--- the detached generic service"
# Started without arguments it detaches and says how to stop it.
said=$(QUON_RUNTIME_DIR=$(runtime service) "$installation/bin/quon-generic-service" </dev/null \
        2>"$work/service-errors.txt") ||
  fail "the detached service did not start: $said $(cat "$work/service-errors.txt")"
pid=$(printf '%s\n' "$said" | sed -n 's/^quon-generic-service: serving in the background as process \([0-9]*\); stop it with kill \1$/\1/p')
if [ -z "$pid" ]; then
  fail "the detached service did not say its process id: '$said'"
elif ! kill "$pid"; then
  fail "no process $pid of the detached service"
else
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the detached service $pid did not end on SIGTERM"
fi

verdict "readme commands"
