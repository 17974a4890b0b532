#!/usr/bin/env bash
# Run by fresh_test.sh inside the fresh Debian root, as root, from the clean
# clone in /root/tolvane-origin: the README's commands as a new user types
# them, and what they must do.
#   1. The README's quick start, in /root, with repo naming that clone: apt
#      installs git, git clones into /root/tolvane, and ./run.sh installs the
#      missing packages, builds the three programs and, there being no display,
#      says so on its last line and exits 1. The steps below run in that new
#      clone.
#   2. ./run.sh again on the build folder that a failed or interrupted first
#      configure leaves (a CMake cache, no build.ninja): configures it again
#      and ends as in 1, installing nothing.
#   3. ./test.sh --unit: the tests that need no display server, network
#      namespace or root pass.
#   4. The README's Install commands as written, taken from the README: the
#      packages, the .deb package command, apt installing the .deb (the
#      installed program must then report the missing display as the built
#      one does), and the "Other Linux distributions" build and install into
#      ~/.local. apt is told to answer its question with yes, as the user
#      would.
set -uo pipefail
origin=$(cd "$(dirname "$0")/../.." && pwd) || exit 1
logs=$(mktemp -d)
source "$origin/tests/lib/common.sh"
source "$origin/tests/lib/docblocks.sh"
start=
step() {
  echo "== $*"
  start=$(date +%s)
}
took() { echo "ok ($(($(date +%s) - start)) s)"; }

# ran_sh RC LOG: what ./run.sh must have done, given its status and output:
# status 1, the missing display as its last line, the three programs built.
ran_sh() {
  cat "$2"
  [ "$1" = 1 ] || fail "./run.sh exited with status $1, expected 1 (no display)"
  tail -n1 "$2" | grep -q '^run\.sh: no display' || fail "the last line of ./run.sh is not the missing display"
  local f
  for f in build/src/app/tolvane build/tools/cli/tolvane-cli build/tools/node/tolvane-node; do
    [ -x "$f" ] || fail "./run.sh did not build $f"
  done
}
run_sh() {
  ./run.sh >"$1" 2>&1
  ran_sh $? "$1"
}

# readme_blocks HEADING: the sh code blocks of the README section HEADING
# that its row of tests/docs/blocks.tsv owns (tests/lib/docblocks.sh), in
# order, one after the other.
readme_blocks() { doc_row_blocks tests/docs/blocks.tsv . README.md "$1"; }

step "the README's quick start on a root with nothing installed and no display"
command -v git >/dev/null && fail "the fresh root has git already; the quick start's first command would not be tried"
quick=$(cd "$origin" && readme_blocks "## Quick start")
[ -n "$quick" ] || fail "the README has no quick start"
printf '%s\n' "$quick" | sed 's/^/  $ /'
cd /root || exit 1
repo=$origin bash -e -c "$quick" >"$logs/run1" 2>&1
rc=$?
cd /root/tolvane || fail "the quick start made no /root/tolvane"
ran_sh "$rc" "$logs/run1"
grep -q '^setup: installing ' "$logs/run1" || fail "./run.sh installed nothing"
[ "$(git rev-parse HEAD)" = "$(git -C "$origin" rev-parse HEAD)" ] || fail "the clone is not of the commit under test"
took

step "./run.sh again after a configure that did not finish (build/build.ninja removed)"
[ -f build/CMakeCache.txt ] || fail "./run.sh left no build/CMakeCache.txt"
rm build/build.ninja
run_sh "$logs/run2"
! grep -q '^setup: installing ' "$logs/run2" || fail "the second ./run.sh installed packages again"
[ -f build/build.ninja ] || fail "build/ was not configured again"
took

step "./test.sh --unit"
./test.sh --unit >"$logs/test" 2>&1
rc=$?
cat "$logs/test"
[ "$rc" = 0 ] || fail "./test.sh --unit exited with status $rc"
tail -n 1 "$logs/test" | grep -Eq '^test\.sh: [1-9][0-9]* passed, 0 failed, [0-9]+ skipped \(of [0-9]+\)$' ||
  fail "test.sh's count says no test passed: $(tail -n 1 "$logs/test")"
took

# run_readme HEADING WHAT: runs that section's commands as a user types them
# (one shell, stopping at the first that fails).
run_readme() {
  local commands
  commands=$(readme_blocks "$1")
  [ -n "$commands" ] || fail "the README has no commands under \"$1\""
  printf '%s\n' "$commands" | sed 's/^/  $ /'
  bash -e -c "$commands" >"$logs/$2" 2>&1
  local rc=$?
  tail -n 20 "$logs/$2"
  [ "$rc" = 0 ] || fail "the README's commands under \"$1\" exited with status $rc"
}

echo 'APT::Get::Assume-Yes "true";' >/etc/apt/apt.conf.d/90new-user-says-yes
export DEBIAN_FRONTEND=noninteractive

step "the README's Install: the packages, the package command, apt installing the package"
run_readme "## Install a package (Debian 12)" install
ver=$(sed -n 's/^project(Tolvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=build/tolvane_${ver}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "the package command made no $deb"
dpkg-query -W -f='${Status}' tolvane 2>/dev/null | grep -q 'install ok installed' ||
  fail "apt did not install the tolvane package"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/tolvane 2>&1)
rc=$?
[ "$rc" = 1 ] && printf '%s\n' "$out" | grep -q '^tolvane: no display' ||
  fail "the installed tolvane did not report the missing display (status $rc: $out)"
[ -x /usr/bin/tolvane-node ] || fail "the package installed no /usr/bin/tolvane-node"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/tolvane --version 2>&1)
[ "$version" = "tolvane $ver" ] || fail "the installed tolvane --version said \"$version\", not \"tolvane $ver\""
grep -q '^License: MIT' /usr/share/doc/tolvane/copyright && grep -q 'Permission is hereby granted' /usr/share/doc/tolvane/copyright ||
  fail "the package's copyright holds no MIT licence"
took

step "the README's commands for other Linux distributions (into ~/.local)"
run_readme "### Other Linux distributions" other
for f in bin/tolvane bin/tolvane-cli bin/tolvane-node share/applications/io.github.tolvane.Tolvane.desktop \
  share/man/man1/tolvane.1.gz share/man/man1/tolvane-cli.1.gz share/doc/tolvane/copyright; do
  [ -e "$HOME/.local/$f" ] || fail "cmake --install put no ~/.local/$f"
done
took
