#!/usr/bin/env bash
# Sets up (missing Debian packages, build/: the default preset), builds Tolvane
# and tolvane-node, then starts Tolvane. Without a display it stops after
# building, with status 1.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh --target tolvane --target tolvane-node
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); Tolvane is a desktop program and needs one." >&2
  exit 1
fi
exec build/src/app/tolvane
