#!/usr/bin/env bash
# The order in which the Windows program under Wine shows the datagrams of
# its three UECS ports, against the order they were sent: the zip's
# tolvane.exe in the end-to-end setup (tests/e2e/run.sh: two private network
# namespaces joined by a veth pair, an Xvfb of their own), numbered
# datagrams from the node's namespace over 16520, 16521 and 16529 in turn
# (tests/windows/flood.py), receive.txt on. Where Wine gives no arrival
# stamps, a datagram is stamped when the reader takes it from its socket, so
# datagrams of different ports may come out in another order than sent; the
# records of receive.txt are in the order the window shows them.
# ORDER_RUNS windows (default 3), each with three loads:
#   burst  ORDER_BURSTS bursts (default 10) of ORDER_BURST datagrams (default
#          60) back to back, ORDER_PAUSE seconds apart (default 0.5);
#   flood  ORDER_FLOOD datagrams (default 50000) at ORDER_RATE a second
#          (default 5000);
#   gaps   ORDER_GAPS datagrams (default 3000) 1 ms apart (1000 a second).
# Each load's figures, from its records in the order of receive.txt:
# records; out of order: consecutive records whose numbers go down; the
# largest displacement: how many places a record is from where the send
# order puts it among the records (those the host dropped for a full socket
# buffer left out); within a port: consecutive records of one port whose
# numbers go down (0 unless a port's own order is broken). Per load, the
# median, lowest and highest over the runs are printed (for the bursts, of
# each run's largest displacement and its out of order summed over its
# bursts).
#   bench/wine_order.sh [BUILD_WINDOWS]   the Windows program under Wine
#   bench/wine_order.sh --linux           the Linux build (build/) instead,
#                                         for comparison
# BUILD_WINDOWS (default build-windows) is a folder that scripts/windows.sh
# --test has built and prepared (the zip, tolvane-wine.sh, the Wine
# template); the Linux tolvane-node (and with --linux tolvane) comes from
# build/. ORDER_OUT names a file that gets the table; ORDER_KEEP names a
# folder that gets each run's receive.txt (receive-RUN.txt) and program
# output (app-RUN.log). Needs root (the namespaces); exits 77 where it cannot
# run. Stops by itself: each load's records are waited for up to 60 s, the
# whole by a 1200 s time-out.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  top=$(cd "$(dirname "$0")/.." && pwd)
  node=$top/build/tools/node/tolvane-node
  [ -x "$node" ] || { echo "wine_order.sh: no $node (scripts/setup.sh --target tolvane-node)" >&2; exit 77; }
  if [ "${1:-}" = --linux ]; then
    program=$top/build/src/app/tolvane
    [ -x "$program" ] || { echo "wine_order.sh: no $program (scripts/setup.sh --target tolvane)" >&2; exit 77; }
    work=$top/build/work-linux-order
    export ORDER_WINE=no
  else
    build=$(realpath -m "${1:-$top/build-windows}")
    program=$build/tolvane-wine.sh
    [ -x "$program" ] ||
      { echo "wine_order.sh: no $program (run scripts/windows.sh --test first)" >&2; exit 77; }
    work=$build/work-wine-order
    export ORDER_WINE=yes
  fi
  export ORDER_OUT=${ORDER_OUT:-} ORDER_KEEP=${ORDER_KEEP:-}
  exec timeout 1200 "$top/tests/e2e/run.sh" "$program" "$node" /bin/true "$work" "$top/bench/wine_order.sh"
fi

# ---- the scenario, sourced by tests/e2e/run.sh ----
[ "$ORDER_WINE" = no ] || source "$(dirname "${BASH_SOURCE[0]}")/../tests/windows/wine_lib.sh"
ORDER_RUNS=${ORDER_RUNS:-3}
ORDER_BURSTS=${ORDER_BURSTS:-10}
ORDER_BURST=${ORDER_BURST:-60}
ORDER_PAUSE=${ORDER_PAUSE:-0.5}
ORDER_FLOOD=${ORDER_FLOOD:-50000}
ORDER_RATE=${ORDER_RATE:-5000}
ORDER_GAPS=${ORDER_GAPS:-3000}
FLOOD_PY=$(dirname "${BASH_SOURCE[0]}")/../tests/windows/flood.py
[ -x /usr/bin/python3 ] || skip "python3 (Debian package python3) is not installed"
log=$WORK/app/receive.txt

# order FILE ID...: one line per ID, "ID RECORDS OUT_OF_ORDER DISPLACEMENT
# WITHIN_PORT", over the records of receive.txt that are the numbered
# datagrams sent as run ID (flood.py's room), in the file's order.
order() {
  /usr/bin/python3 - "$@" <<'EOF'
import re, sys
ids = sys.argv[2:]
seqs = {i: [] for i in ids}
pattern = re.compile(rb'type="FloodSeq\.mIC" room="(\d+)" region="1" order="\d" priority="29">(\d+)<')
with open(sys.argv[1], 'rb') as f:
    for line in f:
        m = pattern.search(line)
        if m and m.group(1).decode() in seqs:
            seqs[m.group(1).decode()].append(int(m.group(2)))
for i in ids:
    s = seqs[i]
    rank = {n: r for r, n in enumerate(sorted(s))}
    down = sum(1 for a, b in zip(s, s[1:]) if b < a)
    moved = max((abs(p - rank[n]) for p, n in enumerate(s)), default=0)
    last = {}
    within = 0
    for n in s:
        if n % 3 in last and n < last[n % 3]:
            within += 1
        last[n % 3] = n
    print(i, len(s), down, moved, within)
EOF
}
# recorded FILE ID COUNT: at least COUNT records of run ID.
recorded() { [ "$(grep -c "room=\"$2\"" "$1" 2>/dev/null)" -ge "$3" ]; }

# send_load ID COUNT RATE: flood.py's numbered datagrams as run ID, then
# waits until receive.txt holds every one that reached the window's sockets;
# into SENT, DROPS and SECONDS (the sender's).
send_load() {
  local before
  before=$(udp_counter RcvbufErrors)
  ip netns exec "$NS_B" /usr/bin/python3 "$FLOOD_PY" send "$ADDR_A" "$1" "$2" "$3" >"$WORK/send.out" 2>"$WORK/send.err" ||
    fail "the sender failed: $(cat "$WORK/send.err")"
  read -r _ SENT SECONDS_SENT <"$WORK/send.out"
  DROPS=$(($(udp_counter RcvbufErrors) - before))
  wait_until 60 "run $1's datagrams in receive.txt" recorded "$log" "$1" $((SENT - DROPS)) ||
    echo "run $1: not all $((SENT - DROPS)) datagrams recorded within 60 s"
  DROPS=$(($(udp_counter RcvbufErrors) - before))
}

# stats NUMBER...: "median M lowest L highest H".
stats() {
  printf '%s\n' "$@" | sort -g | awk '
    { v[NR] = $1 }
    END { printf "median %s lowest %s highest %s", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

table=()
burst_moved=() burst_down=() flood_moved=() flood_down=() gaps_moved=() gaps_down=()
for run in $(seq 1 "$ORDER_RUNS"); do
  echo "-- run $run of $ORDER_RUNS"
  rm -f "$log"
  start_window
  main=$WIN
  click CheckBoxWriteLog
  in_b /usr/bin/python3 "$FLOOD_PY" one "$ADDR_A" 16520 "before-$run"
  wait_until 30 "the first datagram in receive.txt" records_at_least 1 "$log" "$ADDR_B" 16520 "before-$run" ||
    fail "expected the first datagram in receive.txt (the log box clicked on)"

  # Bursts: run ids RUN*100 + 1.., each ORDER_BURST datagrams back to back.
  ids=() drops=0
  for b in $(seq 1 "$ORDER_BURSTS"); do
    id=$((run * 100 + b))
    send_load "$id" "$ORDER_BURST" 1e9
    drops=$((drops + DROPS))
    ids+=("$id")
    sleep "$ORDER_PAUSE"
  done
  per=() moved=0 down=0 within=0 records=0
  while read -r _ n d m w; do
    per+=("$m")
    records=$((records + n)) down=$((down + d)) within=$((within + w))
    [ "$m" -le "$moved" ] || moved=$m
  done < <(order "$log" "${ids[@]}")
  table+=("run $run burst: $ORDER_BURSTS bursts of $ORDER_BURST, $records records, $drops dropped; out of order $down; largest displacement $moved (per burst: ${per[*]}); within a port $within")
  burst_moved+=("$moved") burst_down+=("$down")

  # The flood: run id RUN*100 + 50.
  id=$((run * 100 + 50))
  send_load "$id" "$ORDER_FLOOD" "$ORDER_RATE"
  read -r _ n d m w < <(order "$log" "$id")
  table+=("run $run flood: $SENT sent in $SECONDS_SENT s, $n records, $DROPS dropped; out of order $d; largest displacement $m; within a port $w")
  flood_moved+=("$m") flood_down+=("$d")

  # 1 ms gaps: run id RUN*100 + 60.
  id=$((run * 100 + 60))
  send_load "$id" "$ORDER_GAPS" 1000
  read -r _ n d m w < <(order "$log" "$id")
  table+=("run $run gaps:  $SENT sent in $SECONDS_SENT s, $n records, $DROPS dropped; out of order $d; largest displacement $m; within a port $w")
  gaps_moved+=("$m") gaps_down+=("$d")
  printf '%s\n' "${table[@]: -3}"

  stop app
  [ -z "$ORDER_KEEP" ] || { cp "$log" "$ORDER_KEEP/receive-$run.txt"; cp "$WORK/app.log" "$ORDER_KEEP/app-$run.log"; }
  # The next window starts once this one's Wine has ended (its wineserver,
  # explorer.exe and services end by themselves a few seconds after the
  # program): every process with this window's prefix in its environment.
  # (wineserver -w does not find that wineserver: it keeps its socket under
  # the TMPDIR tolvane-wine.sh gives it.)
  if [ "$ORDER_WINE" != no ]; then
    wait_until 60 "the window's Wine to end" bash -c '! grep -qsz -- "^WINEPREFIX=$1\$" /proc/[0-9]*/environ' _ \
      "$WORK/app/.wine-run/prefix" || fail "expected the window's Wine to end within 60 s of the window"
  fi
  rm -rf "$WORK/app"
done
table+=("all burst: largest displacement $(stats "${burst_moved[@]}"); out of order $(stats "${burst_down[@]}") (of $((ORDER_BURSTS * ORDER_BURST)) a run)"
        "all flood: largest displacement $(stats "${flood_moved[@]}"); out of order $(stats "${flood_down[@]}") (of $ORDER_FLOOD)"
        "all gaps:  largest displacement $(stats "${gaps_moved[@]}"); out of order $(stats "${gaps_down[@]}") (of $ORDER_GAPS)")
[ "$ORDER_WINE" = no ] && what="Linux build" || what="Windows program under Wine"
echo "-- order across the three ports, $what, $ORDER_RUNS runs"
printf '%s\n' "${table[@]}"
[ -z "$ORDER_OUT" ] || printf '%s\n' "${table[@]}" >"$ORDER_OUT"
