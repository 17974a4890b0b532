#!/usr/bin/env bash
# Runs tolvane-cli listen (log to a file on) against the bare receive loop on
# the burst of the window's row, several runs each, and prints the table.
#   bench/listen.sh [tolvane-bench-listen options, e.g. --runs 7]
# Builds what it needs in build/ (or $TOLVANE_BUILD_DIR). Runs in a private
# network namespace that holds only loopback; every datagram goes to
# 127.0.0.1 there. Exits 77 (skipped) where no such namespace can be made.
# Stops by itself: each run is bounded in count and time, the whole by a
# 600 s time-out.
set -euo pipefail
source "$(dirname "$0")/../tests/lib/netns.sh"
netns_can_isolate || { echo "listen.sh: SKIPPED: cannot make a private network namespace (needs root)" >&2; exit 77; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && realpath -m "${TOLVANE_BUILD_DIR:-build}")
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$build" --target tolvane-bench-listen tolvane-cli --parallel "${TOLVANE_BUILD_JOBS:-6}" >&2
scratch=$(mktemp -d /tmp/tolvane-bench-listen.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
echo "# tolvane-cli listen against the bare loop, $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -r), build type" \
  "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")"
echo
exec timeout 600 "${NETNS_ISOLATED[@]}" "$build/bench/tolvane-bench-listen" --cli "$build/tools/cli/tolvane-cli" --scratch "$scratch" "$@"
