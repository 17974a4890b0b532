#!/usr/bin/env bash
# Sets up (missing Debian packages, build/), then runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"
# Tests also need: GoogleTest, Xvfb with a window manager and xdotool for the
# runs of the real program, iproute2 for the private network namespaces.
scripts/setup.sh libgtest-dev xvfb xauth xdotool openbox x11-utils xclip iproute2 procps \
  dpkg-dev lintian desktop-file-utils appstream
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
