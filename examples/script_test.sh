# Sourced by the example folder's test scripts: a work folder removed at the
# end, failures counted and named, and the script's verdict.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Ends the script: "<what> ok" when nothing failed, else a non-zero status.
verdict() {
  [ "$failures" -eq 0 ] && echo "$1 ok"
  exit $((failures > 0))
}
