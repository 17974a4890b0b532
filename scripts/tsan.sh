#!/usr/bin/env bash
# A ThreadSanitizer build (g++ -fsanitize=thread) in build-tsan/ of the tests
# whose threads share memory: the receive queue, the endpoint, the floods and
# the window's receiving; then those tests. Any report fails the run.
#   scripts/tsan.sh [extra ctest arguments...]
# The flood test sends TOLVANE_FLOOD_DATAGRAMS (50000 here) instead of 300000.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
tests=(receivequeue_test endpoint_test flood_test faults_test window_receive_test)

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer -O1" \
  -DTOLVANE_BENCH=OFF >/dev/null
targets=()
for t in "${tests[@]}"; do targets+=(--target "$t"); done
cmake --build build-tsan --parallel "$jobs" "${targets[@]}"

# Qt's libraries are not built with the sanitizer, and their own threads (a
# thread pool the window's start-up and its paints use) hand memory over
# through futexes that it cannot see: what Qt's code calls (its malloc and
# realloc among it) is left out, and so is GLib's, whose event loop those
# threads run (memory one of them allocated, freed by another after it
# ended). Everything our own code reads and writes is still watched.
cat >build-tsan/tsan.supp <<'SUPP'
called_from_lib:libQt6Core.so.6
called_from_lib:libQt6Gui.so.6
called_from_lib:libQt6Widgets.so.6
called_from_lib:libglib-2.0.so.0
SUPP
# halt_on_error: the first report ends the test, which then fails.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:history_size=4:suppressions=$PWD/build-tsan/tsan.supp"
export TOLVANE_FLOOD_DATAGRAMS=${TOLVANE_FLOOD_DATAGRAMS:-50000}

cd build-tsan
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 -R "$regex" "$@"
