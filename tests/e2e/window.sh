# The window comes up centred, shows the node's DATA with the node's address
# and the data port, writes receive.txt while its check box is on (and only
# then), and closing it ends the program with status 0.

start_window
# The node broadcasts one InAirTemp DATA a second.
start_node node
wait_node node '^SEND .*<DATA ' 1 10 || fail "expected the node to send DATA; its log: $(tail -n3 "$WORK/node.out")"
data=$(node_sent node '<DATA ')
data_header=$(header_re "$ADDR_B" 16520)
wait_memo MemoRecv 10 pairs_at_least 1 "$data_header" "$data" ||
  fail "expected the memo to show the node's DATA \"$data\" under a header \"<time>\\t\\tFrom:$ADDR_B\\tPort:16520\"; seen: $(seen)"
ok "the node's DATA shows, from $ADDR_B on port 16520"

# ---- ログのファイル出力 ----
log=$WORK/app/receive.txt
[ ! -e "$log" ] || fail "expected no receive.txt while ログのファイル出力 is off; seen: $(head -n2 "$log")"
click CheckBoxWriteLog
wait_until 10 "records of the node's DATA in receive.txt" \
  records_at_least 2 "$log" "$ADDR_B" 16520 "$data" ||
  fail "expected records \"<yyyy/mm/dd hh:nn:ss>\\t$ADDR_B\\t16520\\t$data\\r\\n\" in receive.txt after a click on ログのファイル出力; seen: $(head -n3 "$log" 2>/dev/null | cat -A)"
bad=$(awk -F'\t' 'NF != 4 || !/\r$/' "$log" | head -n1)
[ -z "$bad" ] || fail "expected every line of receive.txt to be a record of 4 tab-separated fields ending in CR LF; seen: $(printf '%s' "$bad" | cat -A)"
ok "receive.txt gets records: $(head -n1 "$log" | cut -c1-60 | cat -A)..."

# Off again: what arrives from now on is shown, not written. The node scan's
# reply marks the moment the click has been taken.
click CheckBoxWriteLog
click ButtonNodeScan
wait_node node '^SEND .*<NODE>' 1 10 || fail "expected the node to answer the node scan; its log: $(tail -n3 "$WORK/node.out")"
node_reply=$(node_sent node '<NODE>')
wait_memo MemoRecv 10 pairs_at_least 1 "$(header_re "$ADDR_B" 16529)" "$node_reply" ||
  fail "expected the node's NODE reply in the memo; seen: $(seen)"
records=$(wc -l <"$log")
shown=$(memo_pairs "$data_header" "$data")
wait_memo MemoRecv 10 pairs_at_least $((shown + 2)) "$data_header" "$data" ||
  fail "expected two more DATA in the memo; seen: $(seen)"
[ "$(wc -l <"$log")" = "$records" ] ||
  fail "expected receive.txt to stay at $records records once ログのファイル出力 is off; seen: $(tail -n2 "$log" | cat -A)"
ok "with the check box off again, DATA shows and receive.txt stays at $records records"

# ---- closing ----
close_window
ok "Alt+F4 closed the window; the program ended with status 0"
stop node
