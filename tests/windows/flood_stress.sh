# The zip's tolvane.exe under Wine through a flood over its three ports, with
# a person using the window in it, FLOOD_RUNS times (no run begins after
# FLOOD_BUDGET seconds), each with a window of its own: receive.txt on,
# numbered datagrams from the node's namespace at FLOOD_RATE a second over
# 16520, 16521 and 16529 in turn; during the flood ノードスキャン three
# times, １回送信 once, then 自動送信 to a name that does not resolve, whose
# error box is closed and the ticks stopped with 自動送信停止. Then, with
# nothing more sent, receive.txt must come to hold every numbered datagram
# exactly once, whole, at its port (but those the host dropped, counted,
# where the machine is too busy for the reader): a wake-up of the window's
# thread lost on the way would leave the last ones queued until the next
# datagram came. Then one more datagram on each port must reach receive.txt:
# the window still receives.
# How long each click took to act (from the click to its datagram on the
# wire, or to the error box) is printed, never judged.
source "$(dirname "${BASH_SOURCE[0]}")/wine_lib.sh"

FLOOD_RUNS=${FLOOD_RUNS:-4}
FLOOD_BUDGET=${FLOOD_BUDGET:-300}
FLOOD_RATE=${FLOOD_RATE:-5000}
# The flood ends when the clicks are done; at most this many seconds. Clicks
# under the flood act within milliseconds now (before the Windows slice ran
# from a posted call they took seconds, 20 s seen on two busy cores): a click
# is waited for up to CLICK_SECONDS, a safety bound.
FLOOD_MAX_SECONDS=200
CLICK_SECONDS=90
FLOOD_PY=$(dirname "${BASH_SOURCE[0]}")/flood.py
[ -x /usr/bin/python3 ] || skip "python3 (Debian package python3) is not installed"

# Every datagram the window sends to the node's namespace: its 送信 to the
# node's address on 16520, its node scan's broadcast on 16529.
ip netns exec "$NS_B" /usr/bin/python3 "$FLOOD_PY" listen 1000 16520 16529 >"$WORK/wire.out" 2>"$WORK/wire.err" &
PIDS[wire]=$!

# wire_count REGEX: lines of wire.out that match.
wire_count() { grep -cE -- "$1" "$WORK/wire.out"; }
# acted REGEX BEFORE T0: waits for more than BEFORE lines matching REGEX,
# then puts into ACTED the milliseconds from T0 to the first new one.
acted() {
  wait_until "$CLICK_SECONDS" "/$1/ on the wire" bash -c '[ "$(grep -cE -- "$1" "$2")" -gt "$3" ]' _ \
    "$1" "$WORK/wire.out" "$2" || return 1
  local at
  at=$(grep -E -- "$1" "$WORK/wire.out" | sed -n "$(($2 + 1))p" | cut -d' ' -f1)
  ACTED=$(awk -v a="$at" -v b="$3" 'BEGIN { printf "%.0f", (a - b) * 1000 }')
}
# timed_click CONTROL REGEX WHAT: clicks CONTROL and waits for its datagram
# (a line of wire.out matching REGEX); the time it took goes to took.
timed_click() {
  local before t0
  before=$(wire_count "$2")
  t0=$EPOCHREALTIME
  click "$1"
  acted "$2" "$before" "$t0" || fail "expected $3's datagram on the wire after the click; none came"
  took "$3=${ACTED}ms"
}
NODESCAN_RE=" 16529 ${ADDR_A//./\\.} .*<NODESCAN/>"
SEND_RE=" 16520 ${ADDR_A//./\\.} .*<DATA type=\"InAirTemp\""

# took WHAT=TIME: one figure of this run, said now and kept for the summary.
took() {
  echo "took: $1"
  times+=("$1")
}
ms_since() { awk -v a="$EPOCHREALTIME" -v b="$1" 'BEGIN { printf "%.0f", (a - b) * 1000 }'; }


# input_taken MEMO: whether the window has taken every click and key so far,
# with no error box in the way. A copy of MEMO's text (Ctrl+A Ctrl+C) is
# taken after them, in order: xclip offers a marker until the program's copy
# takes the clipboard from it. 1 when an error box opens first (the window
# then takes no input until it is closed).
input_taken() {
  local marker="nothing-copied-$RANDOM$RANDOM" xpid
  printf '%s' "$marker" >"$WORK/marker.clip"
  xclip -i -quiet -selection clipboard "$WORK/marker.clip" >/dev/null 2>&1 &
  xpid=$!
  wait_until 10 "xclip to offer the marker" bash -c '[ "$(timeout 5 xclip -o -selection clipboard)" = "$1" ]' _ "$marker"
  click "$1"
  xdotool key ctrl+a ctrl+c
  copied_or_box() { ! kill -0 "$xpid" || { error_boxes && [ "${#BOXES[@]}" -gt 0 ]; }; }
  wait_until "$CLICK_SECONDS" "the program to copy $1's text, or an error box" copied_or_box ||
    fail "expected the window to take a copy of $1's text or show an error box within $CLICK_SECONDS s; it did neither"
  kill "$xpid" 2>/dev/null
  wait "$xpid" 2>/dev/null
  error_boxes
  [ "${#BOXES[@]}" = 0 ]
}

# stop_autosend: closes the open error box and clicks 自動送信停止 until the
# window takes the click with no box in the way; a tick may fail before the
# click is taken and open another box, closed by the next try. 1 when five
# tries do not do.
stop_autosend() {
  local w
  for _ in 1 2 3 4 5; do
    error_boxes
    for w in "${BOXES[@]}"; do
      activate "$w"
      xdotool key Return
      wait_until "$CLICK_SECONDS" "the box to close" sh -c "! xwininfo -id $w | grep -q IsViewable" || true
    done
    activate "$main"
    click ButtonAutoSendStop
    input_taken MemoLog && return 0
  done
  return 1
}

# flood_check FILE RUN: "DISTINCT DUPLICATES BAD" over the records of
# receive.txt that are run RUN's numbered datagrams: distinct numbers
# recorded whole (the exact text, from the node's address, at the port it
# was sent to), records of a number seen before, and flood records that are
# not whole.
flood_check() {
  [ -f "$1" ] || { echo "0 0 0"; return; }
  awk -F'\t' -v run="$2" -v from="$ADDR_B" '
    BEGIN { split("16520 16521 16529", ports, " ") }
    index($0, "FloodSeq.mIC\" room=\"" run "\"") {
      text = $4; sub(/\r$/, "", text)
      n = text; sub(/^.*priority="29">/, "", n); sub(/<.*$/, "", n)
      want = sprintf("<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><DATA type=\"FloodSeq.mIC\" room=\"%d\" region=\"1\" order=\"%d\" priority=\"29\">%d</DATA><IP>10.250.1.2</IP></UECS>", run, n % 3, n)
      if (NF != 4 || $4 != want "\r" || $2 != from || $3 != ports[n % 3 + 1] || n !~ /^[0-9]+$/) { bad++; next }
      if (seen[n]++) dup++; else distinct++
    }
    END { print distinct + 0, dup + 0, bad + 0 }' "$1"
}
all_logged() {
  read -r DISTINCT DUPS BAD < <(flood_check "$1" "$2")
  [ "$DISTINCT" -ge "$3" ] || [ "$DUPS" -gt 0 ] || [ "$BAD" -gt 0 ]
}

log=$WORK/app/receive.txt
summary=()
for run in $(seq 1 "$FLOOD_RUNS"); do
  if [ "$run" -gt 1 ] && [ "$SECONDS" -ge "$FLOOD_BUDGET" ]; then
    echo "-- no run $run: $SECONDS s have passed (FLOOD_BUDGET $FLOOD_BUDGET s)"
    break
  fi
  echo "-- run $run of $FLOOD_RUNS"
  rm -f "$log"
  start_window
  main=$WIN
  click CheckBoxWriteLog
  # The log is on and the window receives: a first datagram reaches the file.
  in_b /usr/bin/python3 "$FLOOD_PY" one "$ADDR_A" 16520 "before-flood-$run"
  wait_until 30 "the first datagram in receive.txt" records_at_least 1 "$log" "$ADDR_B" 16520 "before-flood-$run" ||
    fail "expected the datagram sent before the flood in receive.txt (the log box clicked on); it holds $(wc -l <"$log" 2>/dev/null || echo no file) lines"
  click RadioButtonSendTgt
  set_text EditSendIP "$ADDR_B"
  times=()

  # The same clicks with no flood, for comparison.
  timed_click ButtonNodeScan "$NODESCAN_RE" "idle ノードスキャン"
  timed_click ButtonSend "$SEND_RE" "idle １回送信"

  drops_before=$(udp_counter RcvbufErrors)
  ip netns exec "$NS_B" /usr/bin/python3 "$FLOOD_PY" send "$ADDR_A" "$run" $((FLOOD_RATE * FLOOD_MAX_SECONDS)) "$FLOOD_RATE" \
    >"$WORK/flood-$run.out" 2>"$WORK/flood-$run.err" &
  PIDS[flood]=$!
  sleep 0.5 # into the flood

  # ノードスキャン three times, １回送信 once: their datagrams on the wire.
  for _ in 1 2 3; do
    timed_click ButtonNodeScan "$NODESCAN_RE" "ノードスキャン"
    sleep 0.3
  done
  timed_click ButtonSend "$SEND_RE" "１回送信"
  # 自動送信 to a name that does not resolve: an error box at its first tick
  # (a second after the click), closed; then 自動送信停止.
  t0=$EPOCHREALTIME
  set_text EditSendIP no-such-node.invalid
  took "paste+copy=$(ms_since "$t0")ms"
  t0=$EPOCHREALTIME
  click ButtonAutoSend
  wait_until "$CLICK_SECONDS" "the error box" one_box ||
    fail "expected one error box after 自動送信 to a name that does not resolve; seen: $(window_titles app)"
  took "自動送信→box=$(ms_since "$t0")ms"
  stop_autosend || fail "expected 自動送信停止 to stop the failing ticks once the box was closed; a box is still open"
  running flood || fail "the flood ended before the clicks were done ($(cat "$WORK/flood-$run.out"))"

  # The flood ends; nothing more is sent until every datagram is recorded.
  kill -TERM "${PIDS[flood]}"
  wait "${PIDS[flood]}"
  unset "PIDS[flood]"
  read -r _ sent seconds <"$WORK/flood-$run.out"
  [ -n "$sent" ] || fail "the flood sender said nothing ($(cat "$WORK/flood-$run.err"))"
  # What the host dropped for a full socket buffer never reached the
  # program: a machine too busy for the program's reader to keep up with the
  # flood (on an idle one it drops none). Every other datagram must be
  # recorded.
  drops=$(($(udp_counter RcvbufErrors) - drops_before))
  t0=$EPOCHREALTIME
  wait_until 60 "every flood datagram in receive.txt" all_logged "$log" "$run" $((sent - drops)) || true
  drain=$(ms_since "$t0")
  read -r DISTINCT DUPS BAD < <(flood_check "$log" "$run")
  drops=$(($(udp_counter RcvbufErrors) - drops_before))
  figures="run $run: $sent datagrams in $seconds s ($(awk -v n="$sent" -v s="$seconds" 'BEGIN { printf "%.0f", n / s }')/s), $drops dropped by the host for a full socket buffer, $DISTINCT recorded, $DUPS twice, $BAD not whole; the last recorded ${drain} ms after the flood ended; ${times[*]}"
  echo "$figures"
  summary+=("$figures")
  if [ "$DUPS" != 0 ] || [ "$BAD" != 0 ]; then
    fail "expected each numbered datagram once and whole in receive.txt: $figures"
  fi
  [ "$DISTINCT" = $((sent - drops)) ] ||
    fail "expected all $((sent - drops)) numbered datagrams that reached the window's sockets in receive.txt with nothing more sent (a lost wake-up leaves them queued): $figures (program output: $(tail -n3 "$WORK/app.log"))"
  ok "run $run: all $((sent - drops)) datagrams of the flood that reached the window recorded once, whole, with nothing sent after them"

  # The window still receives: one more datagram on each port.
  for port in 16520 16521 16529; do
    in_b /usr/bin/python3 "$FLOOD_PY" one "$ADDR_A" "$port" "after-flood-$run-$port"
  done
  for port in 16520 16521 16529; do
    wait_until 30 "the datagram after the flood on $port" records_at_least 1 "$log" "$ADDR_B" "$port" "after-flood-$run-$port" ||
      fail "expected the datagram sent to $port after the flood in receive.txt; the window no longer receives"
  done
  ok "run $run: the window still receives on each port"
  # A tick that failed just before 自動送信停止 was taken may show its box
  # after it (the box is posted to open once the tick's slot has returned;
  # under the flood, seconds later): closed, as a person closes it, before
  # the window.
  stop_autosend || fail "expected no error box to come back once 自動送信停止 was taken"
  stop app
  # The next window starts once this one's Wine has ended (its wineserver
  # and services end by themselves a few seconds after the program), so that
  # each run starts Wine afresh as the first did. The wineserver keeps its
  # socket below the TMPDIR the program was started with (tolvane-wine.sh):
  # without it, wineserver -w finds no server and returns at once.
  WINEPREFIX=$WORK/app/.wine-run/prefix TMPDIR=$WORK/app/.wine-run/tmp timeout 60 wineserver -w ||
    fail "expected the window's Wine to end within 60 s of the window"
done

kill -TERM "${PIDS[wire]}" 2>/dev/null
wait "${PIDS[wire]}" 2>/dev/null
unset "PIDS[wire]"
echo "-- figures"
printf '%s\n' "${summary[@]}"
