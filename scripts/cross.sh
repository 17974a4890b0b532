#!/usr/bin/env bash
# Cross-builds the Debian package for an ARM board (Raspberry Pi OS and other
# Debian 12 based systems) with Debian's multiarch packages, and with --test
# runs its tests on this machine under qemu-user.
#   scripts/cross.sh [--test] arm64|armhf [-- extra ctest arguments...]
# Builds in build-<arch>/ and leaves build-<arch>/tolvane_<version>_<arch>.deb.
# Installs what it needs as root (see need_packages below). Exits 77, saying
# why, where it cannot: not root and packages missing, packages not
# installable, or (--test) no way to run the target's programs here.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL set the jobs (default:
# the cores, 6 at most, for the build; 2 for the tests).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/cross.sh [--test] arm64|armhf [-- ctest arguments...]" >&2
  exit 2
}
skip() {
  echo "cross: SKIPPED ($arch): $*" >&2
  exit 77
}

test=no
arch=
ctest_extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --test) test=yes ;;
    arm64 | armhf) arch=$1 ;;
    --) shift; ctest_extra=("$@"); break ;;
    *) usage ;;
  esac
  shift
done
[ -n "$arch" ] || usage
case $arch in
  arm64) qemu_cpu=aarch64 ;;
  armhf) qemu_cpu=arm ;;
esac
build=build-$arch
cores=$(nproc)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$((cores < 6 ? cores : 6))}
# Emulated tests two at a time: several emulated programs at once slow each
# other down far more than native ones, and the receive queue's nested-loop
# test then at times misses its delivery (seen with 12 at once, not with 2).
test_jobs=${CTEST_PARALLEL_LEVEL:-2}

# ---- Debian packages ----
# The cross compilers, the target's Qt, GL, libmosquitto and GoogleTest,
# qemu-user for the tests, and the host's tools the build and the package use
# (moc, uic and rcc come with qt6-base-dev:<arch>, which points at the host's;
# `file` is what CPack finds the programs with whose libraries dpkg-shlibdeps
# names).
need_packages=(cmake ninja-build dpkg-dev file "crossbuild-essential-$arch" "qt6-base-dev:$arch"
               "libgl-dev:$arch" "libmosquitto-dev:$arch")
# The tests also need qemu-user, the target's Qt platform plugins (xcb, for
# the program under Xvfb, and Wayland, for it under weston), and the host's
# tools of the native test run (mosquitto and openssl: the publish test's
# broker, subscribers and certificates).
if [ $test = yes ]; then
  need_packages+=("libgtest-dev:$arch" "qt6-qpa-plugins:$arch" "qt6-wayland:$arch" qemu-user-static
                  fonts-ipafont-gothic iproute2 util-linux lintian desktop-file-utils appstream xvfb
                  xauth xdotool openbox x11-utils x11-apps xclip weston dbus-daemon at-spi2-core
                  python3-pyatspi libglib2.0-bin mosquitto mosquitto-clients openssl)
fi
missing=()
for p in "${need_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
    skip "missing Debian packages: ${missing[*]} (as root: scripts/cross.sh installs them)"
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt=(apt-get -o DPkg::Lock::Timeout=600)
  added=no
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "cross: dpkg --add-architecture $arch"
    dpkg --add-architecture "$arch"
    added=yes
  fi
  "${apt[@]}" update -qq || true
  # A library that is Multi-Arch: same must have one version for every
  # architecture, so installing the $arch copy upgrades this machine's own
  # copy where it is older (libc6, libssl3, libsystemd0 and the like), and
  # the packages that must match those (systemd...) with it: say which.
  upgrades=$("${apt[@]}" install -s --no-install-recommends "${missing[@]}" 2>/dev/null |
    sed -n "s/^Inst \([^ ]*\) \[\([^]]*\)\] (\([^ ]*\).*/\1 \2 -> \3/p" | grep -v ":$arch " || true)
  if [ -n "$upgrades" ]; then
    echo "cross: installing the $arch libraries also upgrades these packages of this machine" \
      "(a Multi-Arch: same library has one version in every architecture, and what" \
      "needs that version follows):"
    printf '%s\n' "$upgrades" | cut -d' ' -f1 | xargs | fold -s -w 78 | sed 's/^/  /'
  fi
  echo "cross: installing ${missing[*]}"
  if ! "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
    # Leave dpkg as it was where nothing of the architecture got installed.
    if [ $added = yes ]; then dpkg --remove-architecture "$arch" 2>/dev/null || true; fi
    skip "could not install: ${missing[*]}"
  fi
fi

# ---- Build and package ----
# The $arch presets (CMakePresets.json: build-$arch/, the toolchain file of
# cmake/toolchains/), with the tests built for --test.
testing=OFF
[ $test = yes ] && testing=ON
cmake --preset "$arch" -DBUILD_TESTING=$testing >/dev/null
cmake --build --preset "$arch" --parallel "$jobs"
rm -f "$build"/tolvane_*.deb
cmake --build --preset "$arch" --target package >/dev/null
deb=$(ls "$build"/tolvane_*_"$arch".deb)
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] ||
  { echo "cross: $deb says Architecture: $(dpkg-deb -f "$deb" Architecture)" >&2; exit 1; }
echo "cross: built $deb"
[ $test = yes ] || exit 0

# ---- lintian ----
# Errors fail; warnings are shown (the same as the amd64 package's is what to
# expect). Every tag is shown, pedantic, informational and experimental ones
# too, and a 32-bit build without 64-bit file offsets
# (binary-file-built-without-LFS-support, experimental) fails.
lint=$(lintian --pedantic --display-info --display-experimental --tag-display-limit 0 \
  --fail-on error "$deb" 2>&1) && lrc=0 || lrc=$?
printf '%s\n' "$lint" | grep -v 'running with root privileges' || true
[ "$lrc" -eq 0 ] || { echo "cross: lintian reports errors in $deb" >&2; exit 1; }
if printf '%s\n' "$lint" | grep -q 'binary-file-built-without-LFS-support'; then
  echo "cross: lintian: $deb has programs built without 64-bit file offsets" >&2
  exit 1
fi

# ---- Tests under qemu-user ----
# CTest starts the test programs through qemu (the toolchain file's
# CMAKE_CROSSCOMPILING_EMULATOR), but most of them run through a script
# (tests/lib/netns.sh makes their private network namespaces) that starts the
# $arch program itself: that needs binfmt_misc to hand it to qemu. The
# machine's own binfmt_misc is left alone: the tests run in a user namespace
# of their own (uid 0 mapped to root), with a binfmt_misc instance of its own
# (Linux 6.7 and later) and a network namespace of its own, with only
# loopback, from which tests/lib/netns.sh make theirs as usual.
# All the tests run (the $arch test preset), the end-to-end ones (the $arch
# program under Xvfb and under weston) and the package test among them, but
# the format check (the same sources as the native build's) and the
# fresh-machine test (it tests this machine's set-up, building natively inside
# a new Debian root, and a user namespace cannot make device nodes for that
# root). Extra arguments after -- go to ctest.
ctest_args=(--preset "$arch" --parallel "$test_jobs" "${ctest_extra[@]}")
binfmt_conf=/usr/lib/binfmt.d/qemu-$qemu_cpu.conf
[ -f "$binfmt_conf" ] || skip "$binfmt_conf is missing (package qemu-user-static)"
qemu_version=$(qemu-"$qemu_cpu"-static --version | head -n1)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck disable=SC2016 # $1, $2 and $@ are the inner shell's
inner='set -e
ip link set lo up
mount -t binfmt_misc binfmt_misc "$1"
cat "$2" >"$1/register"
shift 2
"$@"'
# shellcheck disable=SC2016
if why=$(unshare --user --map-root-user --mount --net sh -c 'mount -t binfmt_misc binfmt_misc "$1"' \
  sh "$scratch" 2>&1); then
  echo "cross: running the $arch tests under $qemu_version"
  unshare --user --map-root-user --mount --net sh -c "$inner" sh "$scratch" "$binfmt_conf" \
    ctest "${ctest_args[@]}"
elif [ "$(head -n1 /proc/sys/fs/binfmt_misc/qemu-"$qemu_cpu" 2>/dev/null)" = enabled ]; then
  echo "cross: running the $arch tests under $qemu_version, through this machine's" \
    "binfmt_misc entry (no user namespace with one of its own here: $why)"
  ctest "${ctest_args[@]}"
else
  skip "cannot run the $arch programs that the test scripts start: no qemu-$qemu_cpu entry in" \
    "/proc/sys/fs/binfmt_misc, and no user namespace with a binfmt_misc of its own (that needs" \
    "Linux 6.7 or later, outside a chroot): ${why:-unshare failed}"
fi
