#!/usr/bin/env bash
# A second build of the whole project with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++) in build-asan/, and its tests: the asan
# presets of CMakePresets.json (the flags, the sanitizers' options and
# cmake/sanitizers/lsan.supp are there).
#   scripts/sanitize.sh [extra ctest arguments...]
# Left out: the tests labelled "desktop" (they build the Debian package and
# start X servers and the real program under them: slow under the sanitizers,
# and they test packaging, not memory) and "e2e" (X servers as well). The
# flood test sends TOLVANE_FLOOD_DATAGRAMS (100000 here) instead of 300000.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))

cmake --preset asan >/dev/null
cmake --build --preset asan --parallel "$jobs"

export TOLVANE_FLOOD_DATAGRAMS=${TOLVANE_FLOOD_DATAGRAMS:-100000}
ctest --preset asan --parallel "$(nproc)" "$@"
