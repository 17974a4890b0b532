#!/usr/bin/env bash
# Run by fresh_test.sh inside the fresh Debian root, as root, in the clean
# clone: the README's commands as a new user types them, and what they must do.
#   1. ./run.sh: installs the missing packages, builds, and, there being no
#      display, says so on its last line and exits 1.
#   2. ./run.sh again on the build folder that a failed or interrupted first
#      configure leaves (a CMake cache, no build.ninja): configures it again
#      and ends as in 1, installing nothing.
#   3. ./test.sh --unit: the tests that need no display server, network
#      namespace or root pass.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
logs=$(mktemp -d)

fail() {
  echo "FAIL: $*"
  exit 1
}
start=
step() {
  echo "== $*"
  start=$(date +%s)
}
took() { echo "ok ($(($(date +%s) - start)) s)"; }

# run_sh LOG: ./run.sh with its output in LOG and shown; fails unless it ends
# with status 1 and the missing display as its last line.
run_sh() {
  ./run.sh >"$1" 2>&1
  local rc=$?
  cat "$1"
  [ "$rc" = 1 ] || fail "./run.sh exited with status $rc, expected 1 (no display)"
  tail -n1 "$1" | grep -q '^run\.sh: no display' || fail "the last line of ./run.sh is not the missing display"
  local f
  for f in build/src/app/tolvane build/tools/node/tolvane-node; do
    [ -x "$f" ] || fail "./run.sh did not build $f"
  done
}

step "./run.sh on a root with nothing installed and no display"
run_sh "$logs/run1"
grep -q '^setup: installing ' "$logs/run1" || fail "./run.sh installed nothing"
took

step "./run.sh again after a configure that did not finish (build/build.ninja removed)"
[ -f build/CMakeCache.txt ] || fail "./run.sh left no build/CMakeCache.txt"
rm build/build.ninja
run_sh "$logs/run2"
! grep -q '^setup: installing ' "$logs/run2" || fail "the second ./run.sh installed packages again"
[ -f build/build.ninja ] || fail "build/ was not configured again"
took

step "./test.sh --unit"
./test.sh --unit >"$logs/test" 2>&1
rc=$?
cat "$logs/test"
[ "$rc" = 0 ] || fail "./test.sh --unit exited with status $rc"
grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$logs/test" || fail "ctest's summary says no test passed"
took
