#!/usr/bin/env bash
# Sets up (missing Debian packages, build/), then starts Tolvane.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); Tolvane is a desktop program and needs one." >&2
  exit 1
fi
exec build/src/app/tolvane
