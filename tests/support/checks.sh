# Sourced by the shell tests: `check DESCRIPTION COMMAND...` runs the command and counts it as
# passed or failed (naming a failure), `checks_done NAME` prints the counts and fails when any
# check failed.
failures=0
passed=0
check() {
  if "${@:2}"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $1"
    failures=$((failures + 1))
  fi
}
checks_done() {
  echo "$1: $passed passed, $failures failed"
  [ "$failures" -eq 0 ]
}
