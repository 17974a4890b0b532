#!/usr/bin/env bash
# How long a click in the Windows program's window takes to act under Wine,
# idle and under a flood over the three UECS ports: the zip's tolvane.exe in
# the end-to-end setup (tests/e2e/run.sh: two private network namespaces
# joined by a veth pair, an Xvfb of their own), numbered datagrams from the
# node's namespace at CLICKS_RATE a second (default 5000) over 16520, 16521
# and 16529 in turn (tests/windows/flood.py), receive.txt on. Each click is
# ノードスキャン; it has acted when its broadcast reaches the node's
# namespace. CLICKS_RUNS windows (default 3), each with CLICKS_IDLE clicks
# before the flood (default 5) and CLICKS_FLOOD in it (default 15), one
# every CLICKS_GAP seconds after the last acted (default 0.3).
#   bench/wine_clicks.sh [BUILD_WINDOWS]
# BUILD_WINDOWS (default build-windows) is a folder that scripts/windows.sh
# --test has built and prepared (the zip, tolvane-wine.sh, the Wine
# template); the Linux tolvane-node comes from build/. Prints each click's
# milliseconds and, per run and over all runs, the median, the 10th and 90th
# percentiles, the lowest and the highest; CLICKS_OUT names a file that gets
# the same table; CLICKS_KEEP names a folder that gets each run's program
# output (app-RUN.log). Needs root (the namespaces); exits 77 where it cannot run.
# Stops by itself: a click is waited for up to 90 s, the flood ends with
# the clicks (at most 200 s), the whole by a 900 s time-out.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  top=$(cd "$(dirname "$0")/.." && pwd)
  build=$(realpath -m "${1:-$top/build-windows}")
  [ -x "$build/tolvane-wine.sh" ] ||
    { echo "wine_clicks.sh: no $build/tolvane-wine.sh (run scripts/windows.sh --test first)" >&2; exit 77; }
  node=$top/build/tools/node/tolvane-node
  [ -x "$node" ] || { echo "wine_clicks.sh: no $node (scripts/setup.sh --target tolvane-node)" >&2; exit 77; }
  export CLICKS_OUT=${CLICKS_OUT:-} CLICKS_KEEP=${CLICKS_KEEP:-}
  exec timeout 900 "$top/tests/e2e/run.sh" "$build/tolvane-wine.sh" "$node" /bin/true \
    "$build/work-wine-clicks" "$top/bench/wine_clicks.sh"
fi

# ---- the scenario, sourced by tests/e2e/run.sh ----
source "$(dirname "${BASH_SOURCE[0]}")/../tests/windows/wine_lib.sh"
CLICKS_RUNS=${CLICKS_RUNS:-3}
CLICKS_IDLE=${CLICKS_IDLE:-5}
CLICKS_FLOOD=${CLICKS_FLOOD:-15}
CLICKS_GAP=${CLICKS_GAP:-0.3}
CLICKS_RATE=${CLICKS_RATE:-5000}
CLICK_SECONDS=90
FLOOD_MAX_SECONDS=200
FLOOD_PY=$(dirname "${BASH_SOURCE[0]}")/../tests/windows/flood.py
[ -x /usr/bin/python3 ] || skip "python3 (Debian package python3) is not installed"

ip netns exec "$NS_B" /usr/bin/python3 "$FLOOD_PY" listen 1000 16529 >"$WORK/wire.out" 2>"$WORK/wire.err" &
PIDS[wire]=$!
NODESCAN_RE=" 16529 ${ADDR_A//./\\.} .*<NODESCAN/>"

# scan_click: clicks ノードスキャン and waits for its broadcast; the
# milliseconds from the click to it go to ACTED.
scan_click() {
  local before t0 at
  before=$(grep -cE -- "$NODESCAN_RE" "$WORK/wire.out")
  t0=$EPOCHREALTIME
  click ButtonNodeScan
  wait_until "$CLICK_SECONDS" "the node scan on the wire" \
    bash -c '[ "$(grep -cE -- "$1" "$2")" -gt "$3" ]' _ "$NODESCAN_RE" "$WORK/wire.out" "$before" ||
    fail "expected the node scan's broadcast within $CLICK_SECONDS s of the click; none came"
  at=$(grep -E -- "$NODESCAN_RE" "$WORK/wire.out" | sed -n "$((before + 1))p" | cut -d' ' -f1)
  ACTED=$(awk -v a="$at" -v b="$t0" 'BEGIN { printf "%.1f", (a - b) * 1000 }')
  echo "click at $t0: acted after $ACTED ms"
}

# stats NUMBER...: "median M p10 A p90 B lowest L highest H" (milliseconds).
stats() {
  printf '%s\n' "$@" | sort -g | awk '
    { v[NR] = $1 }
    function q(p,  i) { i = int(p * (NR - 1) + 0.5) + 1; return v[i] }
    END { printf "n %d median %.1f p10 %.1f p90 %.1f lowest %.1f highest %.1f", NR, q(0.5), q(0.1), q(0.9), v[1], v[NR] }'
}

table=()
all_idle=()
all_flood=()
for run in $(seq 1 "$CLICKS_RUNS"); do
  echo "-- run $run of $CLICKS_RUNS"
  start_window
  main=$WIN
  click CheckBoxWriteLog
  idle=()
  flood=()
  for _ in $(seq 1 "$CLICKS_IDLE"); do
    scan_click
    idle+=("$ACTED")
    sleep "$CLICKS_GAP"
  done
  ip netns exec "$NS_B" /usr/bin/python3 "$FLOOD_PY" send "$ADDR_A" "$run" $((CLICKS_RATE * FLOOD_MAX_SECONDS)) "$CLICKS_RATE" \
    >"$WORK/flood-$run.out" 2>"$WORK/flood-$run.err" &
  PIDS[flood]=$!
  sleep 0.5 # into the flood
  for _ in $(seq 1 "$CLICKS_FLOOD"); do
    scan_click
    flood+=("$ACTED")
    sleep "$CLICKS_GAP"
  done
  running flood || fail "the flood ended before the clicks were done ($(cat "$WORK/flood-$run.out"))"
  kill -TERM "${PIDS[flood]}"
  wait "${PIDS[flood]}"
  unset "PIDS[flood]"
  read -r _ sent seconds <"$WORK/flood-$run.out"
  table+=("run $run idle:  $(stats "${idle[@]}"); ${idle[*]}"
          "run $run flood: $(stats "${flood[@]}"); ${flood[*]}; $sent datagrams in $seconds s")
  printf '%s\n' "${table[@]: -2}"
  all_idle+=("${idle[@]}")
  all_flood+=("${flood[@]}")
  stop app
  [ -z "$CLICKS_KEEP" ] || cp "$WORK/app.log" "$CLICKS_KEEP/app-$run.log"
  WINEPREFIX=$WORK/app/.wine-run/prefix TMPDIR=$WORK/app/.wine-run/tmp timeout 60 wineserver -w ||
    fail "expected the window's Wine to end within 60 s of the window"
  rm -rf "$WORK/app"
done
kill -TERM "${PIDS[wire]}" 2>/dev/null
wait "${PIDS[wire]}" 2>/dev/null
unset "PIDS[wire]"
table+=("all idle:  $(stats "${all_idle[@]}")" "all flood: $(stats "${all_flood[@]}")")
echo "-- click to action, ms ($CLICKS_RATE datagrams a second in the flood)"
printf '%s\n' "${table[@]}"
[ -z "$CLICKS_OUT" ] || printf '%s\n' "${table[@]}" >"$CLICKS_OUT"
