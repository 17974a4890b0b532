#!/usr/bin/env bash
# A ThreadSanitizer build (g++ -fsanitize=thread) in build-tsan/ of the tests
# whose threads share memory: the receive queue, the endpoint, the floods and
# the window's receiving; then those tests. Any report fails the run. The
# tsan presets of CMakePresets.json name the tests and hold the flags, the
# sanitizer's options and cmake/sanitizers/tsan.supp (why Qt's and GLib's
# calls are left out).
#   scripts/tsan.sh [extra ctest arguments...]
# The flood test sends TOLVANE_FLOOD_DATAGRAMS (50000 here) instead of 300000.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))

cmake --preset tsan >/dev/null
cmake --build --preset tsan --parallel "$jobs"

export TOLVANE_FLOOD_DATAGRAMS=${TOLVANE_FLOOD_DATAGRAMS:-50000}
ctest --preset tsan --parallel "$(nproc)" "$@"
