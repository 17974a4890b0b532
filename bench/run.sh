#!/usr/bin/env bash
# Runs the receive benchmark and prints its tables: the bare receive loop and
# the real window under a burst and a paced load (log off and on), the cost of
# each stage of the window's handler, the memory per memo line with the line
# limit off, and the receive queue's loads (six senders to random ports, the
# window's thread paused, long lines, the host's hand-over time).
#   bench/run.sh [tolvane-bench options, e.g. --burst 500000]
#   TOLVANE_BENCH_ONLY="queue" bench/run.sh   only those sections
# Builds tolvane-bench in build/ (or $TOLVANE_BUILD_DIR) when needed. Runs in a
# private network namespace that holds only loopback, with an Xvfb of its own;
# every datagram goes to 127.0.0.1 there. Exits 77 (skipped) where no such
# namespace can be made. Stops by itself: each run is bounded in count and
# time, the whole run by a 620 s time-out.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  shift
  bench=$1
  shift
  ip link set lo up
  if [ -n "$(ip route show default)" ]; then
    echo "run.sh: the namespace has a default route; giving up" >&2
    exit 1
  fi
  work=$(mktemp -d /tmp/tolvane-bench.XXXXXX)
  xvfb=
  cleanup() {
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
    rm -rf "$work"
  }
  trap cleanup EXIT
  mkdir -m 700 "$work/runtime" "$work/scratch"
  # Xvfb picks a free display and writes its number to the fd given. Only
  # its abstract socket, which belongs to this namespace: in here every
  # display number looks free, and a socket file would replace the one that
  # a server of the same number outside has in /tmp/.X11-unix, cutting that
  # server off from its clients in other namespaces for good.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -nolisten unix -noreset \
    3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do
    if grep -q . "$work/display" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if ! grep -q . "$work/display"; then
    echo "run.sh: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
  export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" LC_ALL=C.UTF-8
  cd "$work"
  only=${TOLVANE_BENCH_ONLY:-load stages memory queue}
  if [[ " $only " == *" load "* ]]; then
    echo "## Load"
    echo
    timeout 200 "$bench" load --scratch "$work/scratch" "$@"
    echo
  fi
  if [[ " $only " == *" stages "* ]]; then
    echo "## Stages of the window's handler"
    echo
    timeout 60 "$bench" stages --scratch "$work/scratch" "$@"
    echo
  fi
  if [[ " $only " == *" memory "* ]]; then
    echo "## Memory with the line limit off"
    echo
    timeout 120 "$bench" memory --scratch "$work/scratch" "$@"
    echo
  fi
  if [[ " $only " == *" queue "* ]]; then
    echo "## The receive queue"
    echo
    timeout 200 "$bench" queue --scratch "$work/scratch" "$@"
  fi
  exit 0
fi

if ! unshare -n true 2>/dev/null; then
  echo "run.sh: SKIPPED: cannot make a private network namespace (needs root)" >&2
  exit 77
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && realpath -m "${TOLVANE_BUILD_DIR:-build}")
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$build" --target tolvane-bench --parallel "${TOLVANE_BUILD_JOBS:-6}" >&2
bench="$build/bench/tolvane-bench"
echo "# Tolvane receive benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -r), build type" \
  "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")"
echo
exec timeout 620 unshare -n "$root/bench/run.sh" --inside "$bench" "$@"
