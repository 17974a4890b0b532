#!/usr/bin/env bash
# SIGTERM, SIGINT or SIGHUP while the start-up error dialog is open (port 16529
# held by another program) ends the real program at once, with status 0: the
# dialog is the real one, on a real X server (Xvfb). Runs inside a private
# network namespace (see CMakeLists.txt); skipped (77) without Xvfb or xdotool.
#   startup_signal_test.sh TOLVANE TOLVANE_NODE
set -u
program=$1
node=$2
for tool in Xvfb xdotool ss; do
  command -v $tool >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
exec 3<> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")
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
for sig in TERM INT HUP; do
  env -i PATH=/usr/bin:/bin HOME="$work" DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$work" \
    LANG=C.UTF-8 QT_QPA_PLATFORM=xcb "${sanitizers[@]}" "$program" >"$work/out.txt" 2>&1 &
  pid=$!
  pids+=($pid)
  # The dialog carries the program's name as its title.
  # Bounds for a busy machine (safety nets, not measured times): 30 s for
  # the dialog, 15 s for the exit.
  shown=no
  for _ in $(seq 600); do
    if xdotool search --onlyvisible --name '^tolvane$' >/dev/null 2>&1; then shown=yes; break; fi
    sleep 0.05
  done
  if [ $shown != yes ]; then
    echo "FAIL: SIG$sig: no start-up error dialog appeared"; cat "$work/out.txt"; exit 1
  fi
  if ! ss -ulnp | grep ":16521 " | grep -q "pid=$pid,"; then
    echo "FAIL: SIG$sig: the program does not hold 16520 and 16521 behind its dialog"; exit 1
  fi
  kill -s "$sig" $pid
  status=running
  for _ in $(seq 300); do
    if ! kill -0 $pid 2>/dev/null; then wait $pid; status=$?; break; fi
    sleep 0.05
  done
  if [ "$status" != 0 ]; then
    echo "FAIL: SIG$sig during the start-up dialog: expected exit status 0, saw $status"
    cat "$work/out.txt"; exit 1
  fi
  if ss -ulnp | grep -q "pid=$pid,"; then
    echo "FAIL: SIG$sig: a port is still bound after the exit"; exit 1
  fi
  echo "SIG$sig during the start-up dialog: exit status 0"
done
