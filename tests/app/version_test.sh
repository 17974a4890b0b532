#!/usr/bin/env bash
# The three programs' --version and --help, without a display: each gives
# the version project() sets in CMakeLists.txt (and so does each manual
# page's title line), --help its usage, both with status 0 and nothing on
# standard error; into a full standard output, status 1 and one line saying
# so. The window still ignores any other argument.
#   version_test.sh TOLVANE TOLVANE_NODE TOLVANE_CLI   (in a private network namespace)
set -u
tolvane=$1 node=$2 cli=$3
source "$(dirname "$0")/../lib/common.sh"
top=$(dirname "$0")/../..
version=$(sed -n 's/^project(Tolvane VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || fail "no version in project() of $top/CMakeLists.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# run PROGRAM ARGS...: without DISPLAY or WAYLAND_DISPLAY, bounded in time;
# the status in rc, the output in out.txt and err.txt.
run() {
  env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work" LANG=C.UTF-8 \
    timeout 20 "$@" >"$work/out.txt" 2>"$work/err.txt" </dev/null
  rc=$?
}

# Each row: the program's name, its binary.
programs=("tolvane|$tolvane" "tolvane-node|$node" "tolvane-cli|$cli")
for row in "${programs[@]}"; do
  name=${row%%|*} program=${row#*|}
  run "$program" --version
  [ "$rc" = 0 ] && [ "$(cat "$work/out.txt")" = "$name $version" ] && [ ! -s "$work/err.txt" ] ||
    fail "$name --version: expected status 0 and \"$name $version\"; got $rc: $(cat "$work/out.txt" "$work/err.txt")"
  run "$program" --help
  [ "$rc" = 0 ] && [ "$(head -n 1 "$work/out.txt" | cut -d' ' -f1-2)" = "Usage: $name" ] &&
    [ ! -s "$work/err.txt" ] ||
    fail "$name --help: expected status 0 and \"Usage: $name ...\" first; got $rc: $(head -n 3 "$work/out.txt"; cat "$work/err.txt")"
  for option in --version --help; do
    env -i PATH=/usr/bin:/bin timeout 20 "$program" "$option" >/dev/full 2>"$work/err.txt" </dev/null
    rc=$?
    [ "$rc" = 1 ] && [ "$(cat "$work/err.txt")" = "$name: standard output: No space left on device" ] ||
      fail "$name $option >/dev/full: expected status 1 and one line; got $rc: $(cat "$work/err.txt")"
  done
  page=$top/packaging/$name.1
  grep -q "^\.TH .* \"Tolvane $version\" " "$page" || fail "$page: its .TH line does not name Tolvane $version: $(head -n 1 "$page")"
  ok "$name --version gives $name $version; --help its usage; a full output status 1; its manual page $version"
done

# The window ignores every other argument: without a display, one line says
# what is missing, as without arguments.
for args in "--bogus" "-style windows" "-h"; do
  # shellcheck disable=SC2086 # the words of the row are the arguments
  run "$tolvane" $args
  [ "$rc" = 1 ] && [ ! -s "$work/out.txt" ] && grep -q '^tolvane: .*DISPLAY' "$work/err.txt" ||
    fail "tolvane $args: expected status 1 and the line about the display; got $rc: $(cat "$work/out.txt" "$work/err.txt")"
done
ok "the window ignores its other arguments: --bogus, -style windows and -h start it (no display here)"
echo "version_test: passed"
