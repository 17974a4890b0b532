#!/usr/bin/env bash
# Runs one end-to-end scenario file against the real program and the
# simulated node, the way a person would try them on one machine:
#   - two private network namespaces joined by a veth pair: the program's
#     (10.250.1.1/24) and the node's (10.250.1.2/24), neither with a default
#     route, each with a route for the limited broadcast on its veth;
#   - an Xvfb of its own (a free display, 1280x1024) with openbox;
#   - tolvane started inside the program's namespace in a scratch folder;
#   - the scenario's steps (lib.sh), which start tolvane-node in the node's
#     namespace, click and type with xdotool and read what the window shows.
# Usage: run.sh TOLVANE TOLVANE_NODE DIALOGMATCH WORK_DIR SCENARIO_FILE
# Exit 0 passed, 1 failed (the work folder is kept, with logs and a
# screenshot), 77 skipped (not root, or a tool missing).
set -u
set -o pipefail
# Text is UTF-8 here whatever the caller's locale: titles, the memos' text,
# what xdotool types.
export LC_ALL=C.UTF-8
unset XAUTHORITY

here=$(cd "$(dirname "$0")" && pwd)
TOLVANE=$(realpath -e "$1" 2>/dev/null || echo "$1")
TOLVANE_NODE=$(realpath -e "$2" 2>/dev/null || echo "$2")
DIALOGMATCH=$(realpath -e "$3" 2>/dev/null || echo "$3")
WORK=$(realpath -m "$4")
SCENARIO=$(realpath -m "$5")
NAME=$(basename "$SCENARIO" .sh)

skip() {
  echo "********************************************************************"
  echo "SKIPPED ($NAME): $*"
  echo "Nothing was run: the program binds the UECS ports and broadcasts, which"
  echo "must happen only inside private network namespaces."
  echo "********************************************************************"
  exit 77
}

# tool:Debian package
missing=()
for need in ip:iproute2 Xvfb:xvfb openbox:openbox xdotool:xdotool xwininfo:x11-utils \
            xprop:x11-utils xclip:xclip timeout:coreutils; do
  command -v "${need%%:*}" >/dev/null || missing+=("${need%%:*} (Debian package ${need#*:})")
done
[ ${#missing[@]} -eq 0 ] || skip "missing: ${missing[*]}"
[ "$(id -u)" = 0 ] || skip "network namespaces need root"
[ -x "$TOLVANE" ] || { echo "FAIL: no program at $TOLVANE"; exit 1; }
[ -x "$TOLVANE_NODE" ] || { echo "FAIL: no node at $TOLVANE_NODE"; exit 1; }
[ -x "$DIALOGMATCH" ] || { echo "FAIL: no e2e-dialogmatch at $DIALOGMATCH"; exit 1; }

NS_A=tolvane-e2e-a-$$
NS_B=tolvane-e2e-b-$$
VETH_A=e2ea$$
VETH_B=e2eb$$
ADDR_A=10.250.1.1
ADDR_B=10.250.1.2
XVFB_PID=
WM_PID=
PASSED=0
declare -A PIDS=() # what lib.sh started: name -> process id

# end PID...: SIGTERM, then SIGKILL for what is still there 3 s later.
end() {
  local pid
  for pid in "$@"; do
    kill -TERM "$pid" 2>/dev/null
  done
  for pid in "$@"; do
    for _ in $(seq 30); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
  done
}

cleanup() {
  # Everything ends by its own process id: the programs and nodes first,
  # then the display.
  end "${PIDS[@]}"
  [ -z "$WM_PID" ] || end "$WM_PID"
  [ -z "$XVFB_PID" ] || end "$XVFB_PID"
  wait 2>/dev/null
  ip netns del "$NS_A" 2>/dev/null
  ip netns del "$NS_B" 2>/dev/null
  if [ "$PASSED" = 1 ]; then
    rm -rf "$WORK"
  else
    echo "logs, receive.txt files and screenshots are kept in $WORK"
  fi
}

if ! ip netns add "$NS_A" 2>/dev/null; then
  skip "cannot make a network namespace (ip netns add needs root)"
fi
if ! ip netns add "$NS_B" 2>/dev/null; then
  ip netns del "$NS_A"
  skip "cannot make a second network namespace"
fi
trap cleanup EXIT
trap 'exit 1' INT TERM

rm -rf "$WORK"
mkdir -p "$WORK/xdg" "$WORK/home"
chmod 700 "$WORK/xdg"

source "$here/lib.sh"

# ---- the two namespaces ----
ip link add "$VETH_A" netns "$NS_A" type veth peer name "$VETH_B" netns "$NS_B" ||
  skip "cannot make a veth pair between the namespaces"
ip -n "$NS_A" link set lo up
ip -n "$NS_B" link set lo up
ip -n "$NS_A" addr add "$ADDR_A/24" dev "$VETH_A"
ip -n "$NS_B" addr add "$ADDR_B/24" dev "$VETH_B"
ip -n "$NS_A" link set "$VETH_A" up
ip -n "$NS_B" link set "$VETH_B" up
ip -n "$NS_A" route add 255.255.255.255/32 dev "$VETH_A"
ip -n "$NS_B" route add 255.255.255.255/32 dev "$VETH_B"
# Nothing may leave the pair: no default route on either side.
for ns in "$NS_A" "$NS_B"; do
  [ -z "$(ip -n "$ns" route show default)" ] || fail "namespace $ns has a default route"
done
# The veth pair takes a moment to come up (carrier on both ends).
wait_until 30 "the veth pair to come up" \
  sh -c "ip -n $NS_A -o link show $VETH_A | grep -q 'state UP'" || skip "the veth pair does not come up"

# ---- the display ----
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" \
  >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
wait_until 30 "Xvfb to start" test -s "$WORK/display" ||
  skip "Xvfb does not start: $(tail -n3 "$WORK/xvfb.log")"
DISPLAY=":$(head -n1 "$WORK/display")"
export DISPLAY
# openbox with its stock configuration (not the caller's own).
HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config openbox --sm-disable \
  >"$WORK/openbox.log" 2>&1 &
WM_PID=$!
wait_until 30 "openbox to manage the screen" \
  sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
  skip "openbox does not start: $(tail -n3 "$WORK/openbox.log")"

echo "== $NAME: display $DISPLAY, namespaces $NS_A ($ADDR_A) and $NS_B ($ADDR_B)"
source "$SCENARIO"
PASSED=1
echo "== $NAME: passed"
exit 0
