#!/usr/bin/env bash
# Sets up (missing Debian packages, build/), then runs every test through CTest,
# then the sanitizer builds and the fuzz targets.
#   ./test.sh          all of it
#   ./test.sh --unit   only the tests that need neither a display server (X or
#                      Wayland), nor network namespaces, nor root: the build's
#                      packages only, no sanitizer or fuzz run. As root they
#                      run without root's capabilities, so the tests that make
#                      network namespaces report themselves skipped, as they do
#                      for any other user; the desktop and e2e tests are left out.
# Both end with the skipped tests and why, then one line counting the tests
# that passed, failed and were skipped (scripts/testsummary.sh): CTest's own
# "100% tests passed" counts a skipped test as passed.
set -euo pipefail
cd "$(dirname "$0")"

# The steps whose tests CTest runs, as STEP=REPORT for scripts/testsummary.sh.
summary=()
# step NAME DIR: step NAME's ctest run, in build folder DIR, is counted at the
# end. Into junit the JUnit report its ctest is to write (--output-junit),
# removed first, so that a step that runs no tests leaves none from before.
step() {
  junit=$PWD/$2/Testing/Temporary/test-sh-junit.xml
  rm -f "$junit"
  summary+=("$1=$junit")
}

if [ "${1:-}" = --unit ]; then
  scripts/setup.sh
  drop=() note=
  if [ "$(id -u)" = 0 ]; then
    drop=(setpriv --bounding-set=-all --inh-caps=-all --)
    note="(As root, --unit drops root's capabilities: the tests that make network namespaces skip;"
    note+=" ./test.sh runs them.)"
  fi
  # The unit test preset: the default build's tests but the desktop and e2e ones.
  step unit build
  status=0
  "${drop[@]}" ctest --preset unit --parallel "$(nproc)" --output-junit "$junit" || status=$?
  scripts/testsummary.sh --note "$note" "${summary[@]}" || true
  exit "$status"
fi
# Tests also need: GoogleTest, Xvfb with a window manager and xdotool for the
# runs of the real program, iproute2 for the private network namespaces,
# weston for the run under Wayland, debootstrap for the fresh Debian root,
# xwd (x11-apps) for the window's pixels, a D-Bus session bus, at-spi2-core,
# pyatspi and gdbus for what a screen reader reads of the window, a mosquitto
# broker, its clients and openssl for tolvane-cli publish (TLS with a CA of
# the test's own).
scripts/setup.sh libgtest-dev xvfb xauth xdotool openbox x11-utils xclip iproute2 procps \
  dpkg-dev file lintian desktop-file-utils appstream x11-apps clang-14 libclang-rt-14-dev clang-format \
  weston debootstrap dbus-daemon at-spi2-core python3-pyatspi libglib2.0-bin \
  mosquitto mosquitto-clients openssl

# Qt for Windows (see the Windows step at the end) takes longer to build than
# anything else here, about half an hour on 2 cores the first time. Its
# packages and source are fetched now; it then builds in the background
# beside the Linux steps, sharing the processors with them and taking the
# time their tests leave idle (waiting for sockets, timers, X servers and
# downloads), and the Windows step waits for it. Nothing is built when its
# cache holds it.
qt_windows=
qt_windows_log=build/qt-windows.log
# On the way out, passed or not: the Qt for Windows build stopped, then the
# count of the tests of the steps that ran. The status stays the run's.
note=
at_exit() {
  [ -z "$qt_windows" ] || kill -- "-$qt_windows" 2>/dev/null || true
  [ ${#summary[@]} = 0 ] || scripts/testsummary.sh --note "$note" "${summary[@]}" || true
}
trap at_exit EXIT
if scripts/windows.sh --test --fetch; then
  # A session of its own, so that a failed run stops the whole build.
  setsid -w scripts/windows.sh --qt-only >"$qt_windows_log" 2>&1 &
  qt_windows=$!
fi
step main build
ctest --preset default --parallel "$(nproc)" --output-junit "$junit"
# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
# the threaded receive path's tests built with ThreadSanitizer, then each fuzz
# target for a few seconds (scripts/fuzz.sh 600 runs longer).
step asan build-asan
scripts/sanitize.sh --output-junit "$junit"
step tsan build-tsan
scripts/tsan.sh --output-junit "$junit"
scripts/fuzz.sh "${TOLVANE_FUZZ_SECONDS:-10}"
note="(The fuzz targets, which CTest does not run, are not counted; their results are above.)"

# ---- ARM boards ----
# The arm64 and armhf packages, cross-built in build-arm64/ and build-armhf/,
# and their tests under qemu-user (scripts/cross.sh). Where this machine
# cannot (not root, the packages not installable, no binfmt_misc for qemu),
# it says SKIPPED and why, and the run goes on. TOLVANE_CROSS_ARCHS="arm64"
# (or "") runs fewer.
for arch in ${TOLVANE_CROSS_ARCHS-arm64 armhf}; do
  step "$arch" "build-$arch"
  scripts/cross.sh --test "$arch" -- --output-junit "$junit" || [ $? = 77 ]
done

# ---- Windows ----
# Tolvane for Windows, cross-built with MinGW-w64 against a Qt for Windows
# that scripts/windows.sh builds once from Debian's Qt source and keeps in
# /var/cache/tolvane-windows, and its tests under Wine (scripts/windows.sh).
# Where this machine cannot, it says SKIPPED and why, and the run goes on.
if [ -n "$qt_windows" ]; then
  qt_status=0
  wait "$qt_windows" || qt_status=$?
  qt_windows=
  if [ "$qt_status" != 0 ]; then
    cat "$qt_windows_log" >&2
    echo "test.sh: building Qt for Windows failed" >&2
    exit 1
  fi
fi
step windows build-windows
scripts/windows.sh --test -- --output-junit "$junit" || [ $? = 77 ]
