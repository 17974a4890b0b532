#!/usr/bin/env bash
# Started where no window can be opened, the real program says in one line
# what is missing and exits with status 1 (not Qt's abort).
#   nodisplay_test.sh TOLVANE
set -u
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
wayland_plugin=no
ls /usr/lib/*/qt6/plugins/platforms/libqwayland* >/dev/null 2>&1 && wayland_plugin=yes
# NAME, what the line must name, then the environment.
check() {
  local name=$1 expected=$2
  shift 2
  env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work" "$@" "$program" \
    >"$work/out.txt" 2>"$work/err.txt" </dev/null
  local status=$?
  if [ $status != 1 ]; then
    echo "FAIL: $name: expected exit status 1, saw $status"; cat "$work/err.txt"; exit 1
  fi
  if [ "$(wc -l <"$work/err.txt")" != 1 ] || [ -s "$work/out.txt" ]; then
    echo "FAIL: $name: expected one line on standard error and nothing else:"
    cat "$work/out.txt" "$work/err.txt"; exit 1
  fi
  if ! grep -q "^tolvane: .*$expected" "$work/err.txt"; then
    echo "FAIL: $name: the line does not name $expected: $(cat "$work/err.txt")"; exit 1
  fi
  echo "$name: $(cat "$work/err.txt")"
}
check "no display" "DISPLAY" LANG=C.UTF-8
if [ $wayland_plugin = no ]; then
  check "Wayland only, no plugin" "qt6-wayland" WAYLAND_DISPLAY=wayland-0 XDG_SESSION_TYPE=wayland
else
  check "Wayland only, nobody there" "WAYLAND_DISPLAY" WAYLAND_DISPLAY=tolvane-none
fi
# No X server answers on this display here.
check "unreachable X display" "X11 display" DISPLAY=:987
