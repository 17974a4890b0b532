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
id=$$
a=tolvane-shot-a-$id
b=tolvane-shot-b-$id
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  ip netns del "$a" 2>/dev/null || true
  ip netns del "$b" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$a"
ip netns add "$b"
ip link add sa$id netns "$a" type veth peer name sb$id netns "$b"
for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
ip -n "$a" addr add 10.250.2.1/24 dev sa$id
ip -n "$b" addr add 10.250.2.2/24 dev sb$id
ip -n "$a" link set sa$id up
ip -n "$b" link set sb$id up

exec 3<> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
(cd "$work" && ip netns exec "$a" env DISPLAY="$DISPLAY" "$OLDPWD/$tolvane") >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdotool search --name 'Tolvane' >/dev/null 2>&1 && break; sleep 0.1; done
ip netns exec "$b" "$node" --data-to 10.250.2.1 --duration 5 \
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
