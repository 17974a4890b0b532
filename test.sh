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
set -euo pipefail
cd "$(dirname "$0")"
if [ "${1:-}" = --unit ]; then
  scripts/setup.sh
  drop=()
  [ "$(id -u)" = 0 ] && drop=(setpriv --bounding-set=-all --inh-caps=-all --)
  # The unit test preset: the default build's tests but the desktop and e2e ones.
  exec "${drop[@]}" ctest --preset unit --parallel "$(nproc)"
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
if scripts/windows.sh --test --fetch; then
  # A session of its own, so that a failed run stops the whole build.
  setsid -w scripts/windows.sh --qt-only >"$qt_windows_log" 2>&1 &
  qt_windows=$!
  trap '[ -z "$qt_windows" ] || kill -- "-$qt_windows" 2>/dev/null || true' EXIT
fi
ctest --preset default --parallel "$(nproc)"
# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
# the threaded receive path's tests built with ThreadSanitizer, then each fuzz
# target for a few seconds (scripts/fuzz.sh 600 runs longer).
scripts/sanitize.sh
scripts/tsan.sh
scripts/fuzz.sh "${TOLVANE_FUZZ_SECONDS:-10}"

# ---- ARM boards ----
# The arm64 and armhf packages, cross-built in build-arm64/ and build-armhf/,
# and their tests under qemu-user (scripts/cross.sh). Where this machine
# cannot (not root, the packages not installable, no binfmt_misc for qemu),
# it says SKIPPED and why, and the run goes on. TOLVANE_CROSS_ARCHS="arm64"
# (or "") runs fewer.
for arch in ${TOLVANE_CROSS_ARCHS-arm64 armhf}; do
  scripts/cross.sh --test "$arch" || [ $? = 77 ]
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
scripts/windows.sh --test || [ $? = 77 ]
