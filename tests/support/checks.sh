# Sourced by the scripted tests: a line per check, a tally, and the test's result from it.
#   check DESCRIPTION COMMAND...   runs COMMAND: "ok   DESCRIPTION" or "FAIL DESCRIPTION"
#   ok DESCRIPTION | fail DESCRIPTION   a check the script decided itself
#   checks_done [NAME]             prints the tally; fails when any check failed
passed=0 failures=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
check() { if "${@:2}"; then ok "$1"; else fail "$1"; fi; }
checks_done() {
  echo "${1:+$1: }$passed passed, $failures failed"
  [ "$failures" = 0 ]
}
