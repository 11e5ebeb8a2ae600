#!/usr/bin/env bash
# Every numeric option of the examples takes a number and nothing else: a
# value that is not one ends the program with its usage before it touches a
# board (no board runs on 0 for "-b x").
#
#   options_test.sh <folder of the programs>
set -uo pipefail
bin=$1
source "$(dirname "$0")/script_test.sh"
# Every option refuses what is no number; the board's one also numbers below
# 0 and above the range, and -f (frames per second) a rate of 0 or less.
refused() {
  case $1 in
    b) printf '%s\n' x 3x '' -1 1.5 99999999999 ;;
    f) printf '%s\n' x 3x '' -1 0 nan ;;
    *) printf '%s\n' x 3x '' ;;
  esac
}
while read -r program options; do
  for option in $options; do
    while IFS= read -r value; do
      errors=$("$bin/$program" "-$option" "$value" -n 1 2>&1 >/dev/null </dev/null)
      status=$?
      if [ "$status" != 2 ] || [[ $errors != usage:* ]]; then
        fail "$program -$option '$value': exit $status, standard error: $errors"
      fi
    done < <(refused "$option")
  done
done <<'LIST'
grab n b r x y
camera n b x y f
LIST
verdict "options"
