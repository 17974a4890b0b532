#!/usr/bin/env bash
# Sets up (missing Debian packages, build/: the default preset), builds Tolvane,
# tolvane-node and tolvane-cli, then starts Tolvane. Without a display it stops
# after building, with status 1 (tolvane-cli, built, works without one).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh --target tolvane --target tolvane-node --target tolvane-cli
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); Tolvane is a desktop program and needs one." >&2
  exit 1
fi
exec build/src/app/tolvane
