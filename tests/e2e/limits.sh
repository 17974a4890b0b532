# The program under a file-size limit of 64 KiB (prlimit --fsize), with
# ログのファイル出力 on: a flood of DATA fills receive.txt up to the limit
# with whole records and no more; a receive.txt already at the limit refuses
# every write (the kernel raises SIGXFSZ, which by default ends a process);
# a FIFO in its place that nobody reads takes nothing. Through all of it the
# window goes on showing what arrives, and closing it ends the program with
# status 0.

LIMIT=65536
start_window prlimit --fsize=$LIMIT
grep -Eq "^Max file size +$LIMIT +$LIMIT +bytes" "/proc/${PIDS[app]}/limits" ||
  fail "expected the program's own process to run under a file-size limit of $LIMIT bytes; its limits: $(grep 'file size' "/proc/${PIDS[app]}/limits")"
log=$WORK/app/receive.txt
click CheckBoxWriteLog

# alive WHAT: the program is still running (a SIGXFSZ would have ended it
# with status 153).
alive() {
  running app && return 0
  local rc=0
  wait "${PIDS[app]}" || rc=$?
  unset "PIDS[app]"
  fail "expected the program to run on after $1; it ended with status $rc (153 is SIGXFSZ) (output: $(tail -n5 "$WORK/app.log"))"
}

data_header=$(header_re "$ADDR_B" 16520)

# send_marker NAME VALUE: a node sends one InAirTemp DATA of VALUE (sent after
# everything sent before it, so shown after it); its text goes to MARKER once
# the memo shows it.
send_marker() {
  local name=$1
  start_node "$name" --count 1 --ccm "InAirTemp:1:1:1:29:A_1S:$2:C:1"
  expect_exit "$name" 10
  MARKER=$(node_sent "$name" '<DATA ')
  [ -n "$MARKER" ] || fail "expected $name to send one DATA; its log: $(tail -n3 "$WORK/$name.out")"
  if ! wait_memo MemoRecv 10 pairs_at_least 1 "$data_header" "$MARKER"; then
    alive "the DATA of $name"
    fail "expected the memo to show $name's DATA \"$MARKER\"; seen: $(seen)"
  fi
}

# ---- a flood past the limit ----
# 200 CCMs a second for 5 s: 1,000 DATA of about 190 bytes a record, nearly
# three times what the limit lets in.
CCMS=200 ROUNDS=5
flood=()
for ((i = 1; i <= CCMS; i++)); do
  flood+=(--ccm "InAirTemp:1:1:$i:29:A_1S:23.0:C:1")
done
start_node flood --count $((CCMS * ROUNDS)) "${flood[@]}"
expect_exit flood 20
sent=$(node_count flood '^SEND .*<DATA ')
[ "$sent" = $((CCMS * ROUNDS)) ] || fail "expected the flood node to send $((CCMS * ROUNDS)) DATA; it sent $sent"
# Sent after the flood, so shown once the flood has been taken in.
send_marker mark1 41.5
alive "a flood of $sent DATA into receive.txt past its limit"
ok "after $sent DATA past the limit the program runs on, and the DATA sent next shows in the memo"

# whole_records FILE: every line of FILE is a record of one of the datagrams
# the nodes sent from ADDR_B to the data port, and the file ends where a
# record ends; the records' longest length into LONGEST.
whole_records() {
  local bad
  [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ] ||
    fail "expected receive.txt to end where a record ends (CR LF); it ends in: $(tail -c 40 "$1" | cat -A)"
  cat "$WORK"/flood.out "$WORK"/mark*.out | grep -E '^SEND .*<DATA ' |
    sed -E 's/^SEND .* len [0-9]+ //' >"$WORK/sent.txt"
  bad=$(A=$ADDR_B awk -F'\t' '
      FILENAME == ARGV[1] { sent[$0 "\r"] = 1; next }
      !($1 ~ /^[0-9][0-9][0-9][0-9]\/[0-9][0-9]\/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]$/ &&
        NF == 4 && $2 == ENVIRON["A"] && $3 == "16520" && ($4 in sent)) { print FNR ": " $0; exit }' \
    "$WORK/sent.txt" "$1")
  [ -z "$bad" ] ||
    fail "expected every line of receive.txt to be a whole record \"<yyyy/mm/dd hh:nn:ss>\\t$ADDR_B\\t16520\\t<a DATA sent>\\r\\n\"; line $(printf '%s' "$bad" | cut -c1-200 | cat -A)"
  LONGEST=$(awk '{ n = length($0) + 1; if (n > m) m = n } END { print m + 0 }' "$1")
}

[ -f "$log" ] || fail "expected a receive.txt after the flood with ログのファイル出力 on"
size=$(stat -c %s "$log")
[ "$size" -le "$LIMIT" ] || fail "expected receive.txt to hold at most $LIMIT bytes under the limit; it holds $size"
whole_records "$log"
# Full: the record that came next did not fit.
[ "$size" -gt $((LIMIT - LONGEST)) ] ||
  fail "expected receive.txt to be filled up to the limit (more than $((LIMIT - LONGEST)) of $LIMIT bytes: $sent DATA of up to $LONGEST bytes a record were sent); it holds $size"
ok "receive.txt holds $size of $LIMIT bytes in $(wc -l <"$log") whole records"

# ---- a receive.txt at the limit ----
# Whole records of 256 bytes, exactly the limit: every write from now on
# fails with EFBIG and raises SIGXFSZ.
filler=$(printf 'x%.0s' $(seq 215))
for ((i = 0; i < LIMIT / 256; i++)); do
  printf '2026/12/21 00:00:00\t198.51.100.7\t16520\t%s\r\n' "$filler"
done >"$WORK/full.txt"
[ "$(stat -c %s "$WORK/full.txt")" = "$LIMIT" ] || fail "the filler file is not $LIMIT bytes"
cp "$WORK/full.txt" "$WORK/app/receive.new"
mv "$WORK/app/receive.new" "$log"
click ButtonLogClear
for round in 1 2; do
  send_marker "full$round" "5$round.5"
done
alive "two writes into a receive.txt at its size limit"
cmp -s "$WORK/full.txt" "$log" ||
  fail "expected receive.txt at its limit to stay as it was; it holds $(stat -c %s "$log") bytes, ending in: $(tail -c 80 "$log" | cat -A)"
ok "with receive.txt at the limit the program runs on, the file stays as it was and the DATA shows"

# ---- a FIFO that nobody reads ----
rm -f "$log"
mkfifo "$log"
click ButtonLogClear
send_marker fifo 61.5
alive "a record for a FIFO that nobody reads"
[ -p "$log" ] || fail "expected receive.txt to stay the FIFO it was"
ok "with receive.txt a FIFO that nobody reads the program runs on and the DATA shows"

close_window
ok "Alt+F4 closed the window; the program ended with status 0"
