# shellcheck shell=bash
# Helpers of the test scripts in tests/desktop and tests/fresh (sourced).

# skip REASON...: ends the test as skipped (CTest's SKIP_RETURN_CODE 77), saying why.
skip() {
  echo "********************************************************************"
  echo "SKIPPED: $*"
  echo "********************************************************************"
  exit 77
}

fail() {
  echo "FAIL: $*"
  exit 1
}

# need TOOL:PACKAGE...: skips, naming the Debian packages, unless every TOOL is
# on PATH.
need() {
  local missing=() tool
  for tool; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (package ${tool#*:})")
  done
  [ ${#missing[@]} -eq 0 ] || skip "missing: ${missing[*]}"
}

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
