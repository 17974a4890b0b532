#!/usr/bin/env bash
# Makes docs/window.png: the real program under Xvfb (with openbox for a frame)
# in a private network namespace, receiving from a simulated node in a second
# one. Needs root (namespaces), xvfb, openbox, xdotool, x11-utils, imagemagick.
#   scripts/screenshot.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/window.png}
tolvane=build/src/app/tolvane
node=build/tools/node/tolvane-node
[ -x "$tolvane" ] && [ -x "$node" ] || { echo "build first: scripts/setup.sh" >&2; exit 1; }
source tests/lib/netns.sh
work=$(mktemp -d)
pids=()
XVFB_PID=
cleanup() {
  for p in "${pids[@]}" $XVFB_PID; do kill "$p" 2>/dev/null || true; done
  netns_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
netns_pair shot 10.250.2 || { echo "screenshot.sh: $NETNS_WHY" >&2; exit 1; }

# On the host's side, where the program's namespace reaches its socket file.
start_xvfb "$work" 1024x768x24 || { echo "screenshot.sh: Xvfb did not start" >&2; exit 1; }
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
(cd "$work" && ip netns exec "$NS_A" env DISPLAY="$DISPLAY" "$OLDPWD/$tolvane") >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdotool search --name 'Tolvane' >/dev/null 2>&1 && break; sleep 0.1; done
ip netns exec "$NS_B" "$node" --data-to "$ADDR_A" --duration 5 \
  --ccm InAirTemp:1:1:1:29:A-1S:23.5:C \
  --ccm InAirHumid:1:1:1:29:A-1S:61.0:% >/dev/null 2>&1 &
pids+=($!)
sleep 4.5
wid=$(xdotool search --name 'Ver2\.0' | head -n1)
# The client window's place plus the frame the window manager drew around it.
read -r x y w h < <(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
  /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
read -r fl fr ft fb < <(xprop -id "$wid" _NET_FRAME_EXTENTS | grep -o '= .*' | tr -d '=,') || true
geometry=$((w + ${fl:-0} + ${fr:-0}))x$((h + ${ft:-0} + ${fb:-0}))+$((x - ${fl:-0}))+$((y - ${ft:-0}))
import -window root -crop "$geometry" +repage "$out"
echo "wrote $out"
