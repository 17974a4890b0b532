#!/usr/bin/env bash
# A second build of the whole project with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++) in build-asan/, and its tests.
#   scripts/sanitize.sh [extra ctest arguments...]
# Left out: the tests labelled "desktop" (they build the Debian package and
# start X servers and the real program under them: slow under the sanitizers,
# and they test packaging, not memory) and "e2e" (X servers as well). The
# flood test sends TOLVANE_FLOOD_DATAGRAMS (100000 here) instead of 300000.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  -DTOLVANE_BENCH=OFF >/dev/null
cmake --build build-asan --parallel "$jobs"

# What Qt, fontconfig and the GL loader keep until exit is not ours; anything
# allocated through our own code is still reported.
cat >build-asan/lsan.supp <<'SUPP'
leak:libQt6Core.so
leak:libQt6Gui.so
leak:libQt6Widgets.so
leak:libfontconfig.so
leak:libglib-2.0.so
leak:libdbus-1.so
SUPP
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1
export LSAN_OPTIONS=suppressions=$PWD/build-asan/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TOLVANE_FLOOD_DATAGRAMS=${TOLVANE_FLOOD_DATAGRAMS:-100000}

cd build-asan
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -LE 'desktop|e2e' "$@"
