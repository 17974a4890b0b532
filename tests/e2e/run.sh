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

source "$here/../lib/netns.sh"
SKIP_NOTE="Nothing was run: the program binds the UECS ports and broadcasts, which
must happen only inside private network namespaces."

need ip:iproute2 Xvfb:xvfb openbox:openbox xdotool:xdotool xwininfo:x11-utils \
  xprop:x11-utils xclip:xclip timeout:coreutils
[ -x "$TOLVANE" ] || { echo "FAIL: no program at $TOLVANE"; exit 1; }
[ -x "$TOLVANE_NODE" ] || { echo "FAIL: no node at $TOLVANE_NODE"; exit 1; }
[ -x "$DIALOGMATCH" ] || { echo "FAIL: no e2e-dialogmatch at $DIALOGMATCH"; exit 1; }

XVFB_PID=
WM_PID=
PASSED=0
declare -A PIDS=() # what lib.sh started: name -> process id

cleanup() {
  # Everything ends by its own process id: the programs and nodes first,
  # then the display.
  end_pids "${PIDS[@]}"
  [ -z "$WM_PID" ] || end_pids "$WM_PID"
  [ -z "$XVFB_PID" ] || end_pids "$XVFB_PID"
  wait 2>/dev/null
  netns_cleanup
  if [ "$PASSED" = 1 ]; then
    rm -rf "$WORK"
  else
    echo "logs, receive.txt files and screenshots are kept in $WORK"
  fi
}

# ---- the two namespaces ----
netns_pair e2e 10.250.1 || { [ $? = 77 ] && skip "$NETNS_WHY"; fail "$NETNS_WHY"; }
trap cleanup EXIT
trap 'exit 1' INT TERM

rm -rf "$WORK"
mkdir -p "$WORK/xdg" "$WORK/home"
chmod 700 "$WORK/xdg"

source "$here/lib.sh"

# ---- the display ----
start_xvfb "$WORK" 1280x1024x24 || skip "Xvfb does not start: $(tail -n3 "$WORK/xvfb.log")"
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
