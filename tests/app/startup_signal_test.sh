#!/usr/bin/env bash
# SIGTERM, SIGINT or SIGHUP while the start-up error dialog is open (port 16529
# held by another program) ends the real program at once, with status 0: the
# dialog is the real one, on a real X server (Xvfb). Runs inside a private
# network namespace (see CMakeLists.txt); skipped (77) without Xvfb or xdotool.
#   startup_signal_test.sh TOLVANE TOLVANE_NODE
set -u
program=$1
node=$2
source "$(dirname "$0")/../lib/common.sh"
need Xvfb:xvfb xdotool:xdotool ss:iproute2
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# On the abstract socket only: the test runs in a private network namespace.
start_xvfb "$work" 1024x768x24 || fail "Xvfb did not start: $(tail -n3 "$work/xvfb.log")"
pids+=("$XVFB_PID")
# Another program holds the scan port for the whole run (ended by the trap, and
# by itself after 60 s whatever becomes of this script).
"$node" --no-data --scan-port 16529 --request-port 16600 --data-port 16601 --duration 60 \
  >/dev/null 2>&1 &
pids+=($!)
cd "$work"
# A user's environment, and the sanitizers' settings of a sanitizer build.
sanitizers=()
for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
  [ -n "${!v:-}" ] && sanitizers+=("$v=${!v}")
done
# The waits below are bounds for a busy machine (safety nets, not measured
# times).
# The error dialog carries the program's name as its title.
dialog_shown() { xdotool search --onlyvisible --name '^tolvane$'; }
window_shown() { xdotool search --onlyvisible --name 'Ver2\.0'; }
start() {
  env -i PATH=/usr/bin:/bin HOME="$work" DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$work" \
    LANG=C.UTF-8 QT_QPA_PLATFORM=xcb "${sanitizers[@]}" "$program" >"$work/out.txt" 2>&1 &
  pid=$!
  pids+=($pid)
}
# expect_end SIGNAL WHEN: the signal ends the program with status 0.
expect_end() {
  kill -s "$1" $pid
  if ! wait_until 15 "the program to end" bash -c "! kill -0 $pid"; then
    echo "FAIL: SIG$1 $2: the program is still running"; cat "$work/out.txt"; exit 1
  fi
  wait $pid
  local status=$?
  if [ $status != 0 ]; then
    echo "FAIL: SIG$1 $2: expected exit status 0, saw $status"; cat "$work/out.txt"; exit 1
  fi
  if ss -ulnp | grep -q "pid=$pid,"; then
    echo "FAIL: SIG$1 $2: a port is still bound after the exit"; exit 1
  fi
  echo "SIG$1 $2: exit status 0"
}

for sig in TERM INT HUP; do
  start
  if ! wait_until 30 "the start-up dialog" dialog_shown >/dev/null; then
    echo "FAIL: SIG$sig: no start-up error dialog appeared"; cat "$work/out.txt"; exit 1
  fi
  if ! ss -ulnp | grep ":16521 " | grep -q "pid=$pid,"; then
    echo "FAIL: SIG$sig: the program does not hold 16520 and 16521 behind its dialog"; exit 1
  fi
  expect_end $sig "during the start-up dialog"
done

# A dialog of a handler: the start-up dialog dismissed, a broadcast from this
# namespace (only loopback, so it cannot leave) fails with its own dialog.
start
wait_until 30 "the start-up dialog" dialog_shown >/dev/null || { echo "FAIL: no start-up error dialog appeared"; exit 1; }
xdotool key --window "$(dialog_shown | head -n1)" Return
wait_until 30 "the start-up dialog to close" bash -c "! xdotool search --onlyvisible --name '^tolvane\$'" ||
  { echo "FAIL: the start-up dialog does not close"; exit 1; }
wait_until 30 "the window" window_shown >/dev/null || { echo "FAIL: the window is not shown"; exit 1; }
# ButtonSend ("１回送信") at 352, 432, 105 x 25 in the window.
xdotool mousemove --window "$(window_shown | head -n1)" 404 444 click 1
wait_until 30 "the send's error dialog" dialog_shown >/dev/null || { echo "FAIL: the failed send shows no dialog"; cat "$work/out.txt"; exit 1; }
expect_end TERM "during a send's error dialog"
