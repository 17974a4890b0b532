# shellcheck shell=bash
# Helpers of the test scripts in tests/desktop and tests/fresh (sourced):
# tests/lib/common.sh's (fail, skip, need, ...), the network namespace's
# (tests/lib/netns.sh), and terminate.
source "$(dirname "${BASH_SOURCE[0]}")/../lib/netns.sh"

# terminate PID: sends SIGTERM to PID, a child of this shell, and waits up to
# 10 s for it to end; fails if it is still running then. Sets `status` to its
# exit status.
terminate() {
  kill -TERM "$1"
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && fail "still running 10 s after SIGTERM"
  status=0
  wait "$1" || status=$?
}
