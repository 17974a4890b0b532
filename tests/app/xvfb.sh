#!/usr/bin/env bash
# Runs a test against a real X server of its own (Xvfb, no TCP), on Qt's xcb
# platform. Skipped (77) where Xvfb is not installed.
#   xvfb.sh COMMAND...
set -u
command -v Xvfb >/dev/null || { echo "xvfb.sh: SKIPPED: Xvfb is not installed" >&2; exit 77; }
work=$(mktemp -d)
exec 3<> "$work/display"
# -noreset: the server would reset when its last client leaves, refusing
# connections for a moment (each program and xdotool is such a client here).
# Inside a private network namespace (tests/netns/isolated.sh) the server
# listens on its abstract socket only: a socket file in /tmp/.X11-unix would
# stand for a server of that number outside the namespace.
listen=()
[ -n "${TOLVANE_ISOLATED:-}" ] && listen=(-nolisten unix)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp "${listen[@]}" -noreset >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
DISPLAY=:$(head -n1 "$work/display") QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" "$@"
