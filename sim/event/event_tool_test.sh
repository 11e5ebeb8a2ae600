#!/usr/bin/env bash
# quon-sim-event as a user meets it: arguments it refuses (with the usage),
# a board that is not there, a wait that no grabber ends, and a board without
# a design (records against a design's events: sim/event/tests).
#
#   event_tool_test.sh <quon-sim-event>
set -uo pipefail
tool=$1
source "$(dirname "$0")/../../examples/script_test.sh"
export QUON_RUNTIME_DIR=${QUON_RUNTIME_DIR:?}
unset QUON_SIM_CONFIG

while IFS='|' read -r name said args; do
  # shellcheck disable=SC2086  # the arguments' words
  errors=$("$tool" $args 2>&1 >/dev/null)
  status=$?
  if [ "$status" != 2 ] || ! grep -q '^usage: quon-sim-event' <<<"$errors" ||
     ! grep -qxF "quon-sim-event: $said" <<<"$errors"; then
    fail "$name: exit $status, standard error: $errors"
  fi
done <<'LIST'
no group|no group given|
group out of range|'64' is not a group (0 to 63)|64
two groups|one group only ('2' after it)|1 2
member bits too wide|-m: '0x10000' is not a set of member bits (0 to 0xffff)|-m 0x10000 1
payload word too wide|-p: '70000' is not a payload word (0 to 0xffff)|-p 1,70000 2
payload word missing|-p: '' is not a payload word (0 to 0xffff)|-p 1,,2 2
negative time stamp|-t: '-1' is not a time stamp (0 to 2^64 - 1)|-t -1 1
wait too long|-w: '3601' is not a number of seconds (0 to 3600)|-w 3601 1
unknown option|unknown option -x|-x 1
option without value|-b needs a value|1 -b
LIST

errors=$("$tool" -b 9 1 2>&1 >/dev/null)
[ $? = 1 ] && grep -q '^quon-sim-event: no board 9 (the boards of .*: 0, 1, 2, 3, 4)$' <<<"$errors" ||
  fail "board 9: $errors"

# Nobody has switched group 1's events on: nothing is put in.
started=$(date +%s)
errors=$("$tool" -w 1 1 2>&1 >/dev/null)
status=$?
[ "$status" = 1 ] && grep -qF 'no grabber switched on the events of group 1 on board 0 within 1 s' <<<"$errors" ||
  fail "a wait that nobody ends: exit $status, $errors"
[ $(($(date +%s) - started)) -le 5 ] || fail "a wait of 1 s took longer than 5 s"

# -w 0 on a board without a design: no grabber could take the record.
said=$("$tool" -w 0 -p 1,2,0xffff -t 7 3 2>&1)
[ $? = 1 ] && [ "$said" = "quon-sim-event: board 0 has no design on it, so no event of it can arrive; nothing put in" ] ||
  fail "a record for a board without a design: $said"
verdict "quon-sim-event"
