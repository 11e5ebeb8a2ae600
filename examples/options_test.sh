#!/usr/bin/env bash
# Every numeric option of the examples takes a number and nothing else: a
# value that is not one ends the program with its usage before it touches a
# board (no board runs on 0 for "-b x"), and says which option refused what
# and what the option takes (the limit of whole numbers: 2^20).
#
#   options_test.sh <folder of the programs>
set -uo pipefail
bin=$1
source "$(dirname "$0")/script_test.sh"
# Every option refuses what is no number; the board's one also numbers below
# 0 and above the range, the counts and sizes 0 and numbers above 2^20, and
# -f (frames per second) a rate of 0 or less.
refused() {
  case $1 in
    b) printf '%s\n' x 3x '' -1 1.5 99999999999 ;;
    n|x|y) printf '%s\n' x 3x '' 0 2000000 ;;
    f) printf '%s\n' x 3x '' -1 0 nan ;;
    *) printf '%s\n' x 3x '' ;;
  esac
}
while read -r program options; do
  for option in $options; do
    while IFS= read -r value; do
      errors=$("$bin/$program" "-$option" "$value" -n 1 2>&1 >/dev/null </dev/null)
      status=$?
      if [ "$status" != 2 ] || ! grep -q '^usage:' <<<"$errors"; then
        fail "$program -$option '$value': exit $status, standard error: $errors"
      elif ! grep -qxE "$program: -$option '[^']*': (a whole number from [01] to 1048576|a rate above 0 frames per second)" \
             <<<"$errors" || ! grep -qF -- "-$option '$value'" <<<"$errors"; then
        fail "$program -$option '$value' did not say what the option takes: $errors"
      fi
    done < <(refused "$option")
  done
done <<'LIST'
grab n b r x y
camera n b x y f
LIST
verdict "options"
