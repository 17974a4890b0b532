#!/usr/bin/env bash
# The README's two commands on a machine that has nothing but Debian 12's base
# system and a clone of the project:
#   1. debootstrap makes a minimal Debian 12 (bookworm) root (--variant=minbase)
#      in WORK_DIR, from the mirror this machine's own apt sources name;
#   2. a clean clone of the source folder's HEAD goes to /root/tolvane-origin
#      in it (committed work only: uncommitted changes are not in it), the copy
#      the README's quick start clones from;
#   3. inside the root (chroot, as root, with its own /proc, in mount and PID
#      namespaces of its own, so nothing is left mounted or running after it,
#      and with no environment but PATH and HOME) new_user.sh types the
#      commands: the README's quick start must install git, clone into
#      /root/tolvane, and its ./run.sh must install, build and report the
#      missing display with status 1; ./test.sh --unit must pass, and the
#      README's Install commands must make the .deb package, install it with
#      apt and install the build into ~/.local (see new_user.sh).
# Usage: fresh_test.sh SOURCE_DIR WORK_DIR
#
# Cache (TOLVANE_FRESH_CACHE, default /var/cache/tolvane-fresh): downloads
# only, never an installed root. debootstrap/ holds the .deb files debootstrap
# fetched, apt/ those apt-get fetched inside the root; each run starts from a
# new debootstrap of an empty folder and installs every package itself, the
# cache only spares the downloads. So a package missing from the project's
# scripts is missing in the root, whatever ran before.
#
# Exits 77 (skipped), saying why, without root, debootstrap, namespaces, a git
# work tree or a bookworm apt source to take the mirror from.
set -euo pipefail

src=$(cd "$1" && pwd) work=$2
cache=${TOLVANE_FRESH_CACHE:-/var/cache/tolvane-fresh}
suite=bookworm

. "$(dirname "$0")/../desktop/lib.sh"

[ "$(id -u)" = 0 ] || skip "needs root (debootstrap, chroot and the package installs in the new root)"
need debootstrap:debootstrap chroot:coreutils unshare:util-linux flock:util-linux git:git
unshare --mount --pid --fork true 2>/dev/null || skip "cannot make mount and PID namespaces here"
git -C "$src" rev-parse --verify -q HEAD >/dev/null || skip "$src is not a git work tree with a commit"

# The mirror: the one this machine's apt sources use for the suite.
mirror=${TOLVANE_FRESH_MIRROR:-$(apt-get indextargets --no-release-info --format '$(REPO_URI)' \
  "Release: $suite" 'Target-Of: deb' 'Identifier: Packages' 2>/dev/null | head -n1)}
[ -n "$mirror" ] || skip "no apt source for $suite on this machine to take the mirror from (or set TOLVANE_FRESH_MIRROR)"

# Nothing may be mounted below WORK_DIR before it is removed.
mounted_below() { awk -v d="$1/" 'index($2 "/", d) == 1' /proc/self/mounts | grep -q .; }
if [ -e "$work" ]; then
  mounted_below "$work" && fail "something is mounted below $work"
  rm -rf "$work"
fi
root=$work/root
mkdir -p "$root" "$cache/debootstrap" "$cache/apt"
log=$work/debootstrap.log
t0=$(date +%s)

echo "== debootstrap --variant=minbase $suite (mirror from this machine's apt sources)"
# One debootstrap at a time uses the download cache.
if ! flock "$cache/debootstrap.lock" debootstrap --variant=minbase --cache-dir="$cache/debootstrap" \
     "$suite" "$root" "$mirror" >"$log" 2>&1; then
  tail -n 30 "$log"
  fail "debootstrap failed (full log: $log)"
fi
echo "ok: $(grep -c '^Package:' "$root/var/lib/dpkg/status") packages, $(( $(date +%s) - t0 )) s"

echo "== a clean clone of HEAD"
sha=$(git -C "$src" rev-parse HEAD)
[ -z "$(git -C "$src" status --porcelain --untracked-files=no)" ] ||
  echo "note: $src has uncommitted changes; the clone has HEAD ($sha) only"
git clone --quiet --no-hardlinks --no-checkout "$src" "$root/root/tolvane-origin"
git -C "$root/root/tolvane-origin" checkout --quiet "$sha"
echo "ok: $sha"

# debs FROM TO: links (or copies) the .deb files of FROM that TO lacks into TO.
debs() {
  local f
  for f in "$1"/*.deb; do
    [ -f "$f" ] && [ ! -e "$2/${f##*/}" ] || continue
    ln "$f" "$2/" 2>/dev/null || cp "$f" "$2/"
  done
}

# apt's earlier downloads go in; what apt has after the run comes back.
archives=$root/var/cache/apt/archives
exec {lock}>"$cache/apt.lock"
flock "$lock"
debs "$cache/apt" "$archives"
flock -u "$lock"

jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
echo "== in the new root: tests/fresh/new_user.sh"
set +e
unshare --mount --pid --fork --kill-child --propagation private \
  bash -c '
    set -e
    root=$1 jobs=$2
    # The root a mount point of its own, as / is on a machine.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    set +e
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root CMAKE_BUILD_PARALLEL_LEVEL="$jobs" /root/tolvane-origin/tests/fresh/new_user.sh
    rc=$?
    # Only the downloads that can still be had go back to the cache.
    chroot "$root" apt-get -qq -o DPkg::Lock::Timeout=600 autoclean >/dev/null 2>&1
    exit $rc
  ' sh "$root" "$jobs" 2>&1
rc=$?
set -e
mounted_below "$work" && fail "something is still mounted below $work"

# The cache keeps what the root's apt has now: what it fetched, less what is
# gone from the archive.
flock "$lock"
rm -rf "$cache/apt.new"
mkdir "$cache/apt.new"
debs "$archives" "$cache/apt.new"
rm -rf "$cache/apt"
mv "$cache/apt.new" "$cache/apt"
flock -u "$lock"

echo "== $(( $(date +%s) - t0 )) s in all"
[ "$rc" -eq 0 ] || fail "the README's commands failed in the fresh root (it stays in $root until the next run)"
rm -rf "$work"
echo "fresh machine test passed"
