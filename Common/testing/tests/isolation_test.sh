#!/usr/bin/env bash
# The caller's variables reach no test, whichever way the test was added: with
# every QUON_* variable the README names set to a value it allows (and one
# that no library reads yet, and XDG_RUNTIME_DIR), a copy of this build's test
# files runs a test of each kind: a probe added by a plain add_test() that
# fails on any caller's variable it meets, a test program, and script tests
# (the README's commands, the camera example with a board file of its own).
# None may write into the user's log file or runtime folder.
#
#   isolation_test.sh <build folder> <source folder>
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
source "$source/examples/script_test.sh"

# A value the README allows for each variable it names (not the default
# where it has one).
allowed_value() {
  case $1 in
    QUON_ENABLE_RECONFIGURATION) echo Off ;;
    QUON_JOBS) echo 2 ;;
    QUON_LOG) echo '*=1' ;;
    QUON_LOG_FILE) echo "$work/user.log" ;;
    QUON_PARAM_SYNC_PIPE_ALL_USERS) echo On ;;
    QUON_PARAM_SYNC_SERVER_ADDRESS) echo 127.0.0.1 ;;
    QUON_PARAM_SYNC_SERVER_PORT) echo 10000 ;;
    QUON_RUNTIME_DIR) echo "$work/user-runtime" ;;
    QUON_SDK_DIR) echo build-release/sdk ;;
    QUON_SIM_CONFIG) echo "$build/sdk/etc/quon-sim-camera.json" ;;
    *) return 1 ;;
  esac
}
mkdir -m 0700 "$work/user-runtime" "$work/xdg-runtime"
chmod 0700 "$work/user-runtime" "$work/xdg-runtime"
documents=("$source/README.md")
for document in "$source"/docs/*.md; do
  [ -e "$document" ] && documents+=("$document")
done
names=$(LC_ALL=C grep -ohE 'QUON_[A-Z0-9][A-Z0-9_]*' "${documents[@]}" | LC_ALL=C sort -u)
[ "$(printf '%s\n' "$names" | grep -c .)" -ge 5 ] || fail "the README names too few QUON_ variables: $names"
callers=(XDG_RUNTIME_DIR="$work/xdg-runtime" QUON_NOT_READ_YET=1)
for name in $names; do
  if value=$(allowed_value "$name"); then
    callers+=("$name=$value")
  else
    fail "the README names $name: give it a value the README allows here"
  fi
done

# The build's test files, as they are, with the probe added at the top.
tests=$work/tests
(cd "$build" && find . -name CTestTestfile.cmake -not -path './Testing/*') |
  while read -r file; do
    mkdir -p "$tests/$(dirname "$file")"
    cp "$build/$file" "$tests/$file"
  done
cat >"$work/probe.sh" <<'EOF'
#!/bin/sh
met=$(env | LC_ALL=C grep -E '^(QUON[^=]*|XDG_RUNTIME_DIR|APPDATA|XDG_[A-Z]*_HOME)=' | grep -vx 'QUON_OWN_SETTING=kept')
[ -z "$met" ] || { echo "the caller's variables reached the test: $met"; exit 1; }
[ "$QUON_OWN_SETTING" = kept ] || { echo "the test's own variable was dropped"; exit 1; }
EOF
chmod +x "$work/probe.sh"
cat >>"$tests/CTestTestfile.cmake" <<EOF
add_test(isolation_probe sh [==[$work/probe.sh]==])
set_tests_properties(isolation_probe PROPERTIES ENVIRONMENT "QUON_OWN_SETTING=kept")
EOF

kinds='^(isolation_probe|testing_own_folders_test|readme_commands|example_camera)$'
if ! env "${callers[@]}" ctest --test-dir "$tests" -R "$kinds" -FA '.*' --output-on-failure \
       >"$work/ctest.log" 2>&1; then
  cat "$work/ctest.log" >&2
  fail "a test failed under the caller's variables"
fi
ran=$(LC_ALL=C grep -cE 'Test +#[0-9]+: [a-z_]+ .* (Passed|Failed|\*\*\*)' "$work/ctest.log" || true)
[ "$ran" = 4 ] || { cat "$work/ctest.log" >&2; fail "not every kind of test ran: $ran of 4"; }
[ ! -e "$work/user.log" ] || fail "a test wrote into the user's log file: $(head -3 "$work/user.log")"
used=$(find "$work/user-runtime" "$work/xdg-runtime" -mindepth 1)
[ -z "$used" ] || fail "a test used the user's runtime folder: $used"
verdict "isolation"
