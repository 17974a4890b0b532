#!/usr/bin/env bash
# Shared set-up of ./run.sh and ./test.sh: installs the Debian packages that are
# missing (when it can), configures build/ (the default preset) when it has no
# build.ninja yet and builds what is out of date.
#   scripts/setup.sh [--target TARGET]... [extra Debian packages...]
# --target builds only that target (repeat for more); the default is all.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of build jobs (default:
# the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
while [ "${1:-}" = --target ]; do
  targets+=(--target "$2")
  shift 2
done

packages=(cmake ninja-build g++ pkg-config git qt6-base-dev libgl-dev qt6-qpa-plugins fonts-ipafont-gothic qt6-translations-l10n libmosquitto-dev "$@")

# GoogleTest: the build has the tests on, so configuring needs it even when only
# the program is built. qt6-wayland: Qt's Wayland platform plugin, for a Wayland
# session without Xwayland (qt6-qpa-plugins holds the X11 one).
packages+=(libgtest-dev qt6-wayland)
# The package step (cmake --build build --target package) names the programs'
# libraries with dpkg-shlibdeps where dpkg-dev is there, and CPack then finds
# the programs among the files with `file`, which a minimal system lacks.
if printf '%s\n' "${packages[@]}" | grep -qx dpkg-dev || command -v dpkg-shlibdeps >/dev/null; then
  packages+=(file)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # Other programs may be using apt at the same time: wait for its lock.
    apt=(apt-get -o DPkg::Lock::Timeout=600)
    "${apt[@]}" update -qq || echo "setup: apt-get update failed; trying the install with the package lists there are" >&2
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "setup: missing Debian packages: ${missing[*]}" >&2
    echo "setup: install them as root: apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

# build/ is the default preset's folder (CMakePresets.json). build.ninja is
# written last, when configuring has succeeded: a build/ without it is what a
# failed or interrupted configure leaves (its cache may hold what was not
# found then), so it is configured afresh. Where packages were just installed
# into a configured build/, it is configured again so that the optional tools
# the build looks for (clang-format, dpkg-shlibdeps, ...) are found.
if [ ! -f build/build.ninja ]; then
  cmake --preset default --fresh
elif [ ${#missing[@]} -gt 0 ]; then
  cmake --preset default >/dev/null
fi
cmake --build --preset default --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
