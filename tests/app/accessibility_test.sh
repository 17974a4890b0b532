#!/usr/bin/env bash
# What a screen reader says of the real window: the program runs on the X
# server that xvfb.sh made, with a D-Bus session bus of its own
# (dbus-run-session) and the accessibility bus that at-spi2-core starts on
# it; accessibility is switched on there as a desktop does for a screen
# reader (org.a11y.Status IsEnabled), and atspi_names.py reads the tree.
#   accessibility_test.sh TOLVANE   (inside a private network namespace, on X)
# Skipped (77) without dbus-run-session, gdbus, at-spi2-core or python3-pyatspi.
set -u
here=$(cd "$(dirname "$0")" && pwd)
tolvane=$(realpath "$1")
NAME=accessibility_test
source "$here/../lib/common.sh"
command -v dbus-run-session >/dev/null || skip "dbus-run-session (package dbus-daemon) is not installed"
command -v gdbus >/dev/null || skip "gdbus (package libglib2.0-bin) is not installed"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ "${ACCESSIBILITY_TEST_SESSION:-}" != 1 ]; then
  exec env ACCESSIBILITY_TEST_SESSION=1 dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
# The session bus starts the accessibility bus on this call.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null ||
  { echo "FAIL: could not switch accessibility on (org.a11y.Bus)"; exit 1; }
(cd "$work" && exec "$tolvane") >"$work/tolvane.log" 2>&1 &
pid=$!
/usr/bin/python3 "$here/atspi_names.py" tolvane
rc=$?
[ "$rc" = 0 ] || echo "the program's output: $(cat "$work/tolvane.log")"
kill -TERM "$pid"
wait "$pid"
pid=
exit $rc
