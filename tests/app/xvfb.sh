#!/usr/bin/env bash
# Runs a test against a real X server of its own (Xvfb, no TCP, on its
# abstract socket only inside a private network namespace: see start_xvfb in
# tests/lib/common.sh), on Qt's xcb platform. Skipped (77) where Xvfb is not
# installed.
#   xvfb.sh COMMAND...
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
command -v Xvfb >/dev/null || { echo "xvfb.sh: SKIPPED: Xvfb is not installed" >&2; exit 77; }
work=$(mktemp -d)
XVFB_PID=
trap '[ -z "$XVFB_PID" ] || { kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null; }; rm -rf "$work"' EXIT
start_xvfb "$work" 1024x768x24 || { echo "xvfb.sh: Xvfb did not start: $(tail -n3 "$work/xvfb.log")" >&2; exit 1; }
QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" "$@"
