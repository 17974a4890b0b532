# The data port's stop switch hides the data port's datagrams while the other
# ports' still show; the CCM filter shows only datagrams whose text holds the
# CCM typed into its edit.

start_window
# Two CCMs a second, InAirTemp first, broadcast.
start_node node --ccm InAirTemp:1:1:1:29:A-1S:23.0:C:1 --ccm InAirHumid:1:1:1:29:A-1S:60:%
wait_node node '^SEND .*type="InAirHumid"' 1 10 || fail "expected the node to send DATA; its log: $(tail -n3 "$WORK/node.out")"
temp=$(node_sent node 'type="InAirTemp"')
humid=$(node_sent node 'type="InAirHumid"')
data_header=$(header_re "$ADDR_B" 16520)
scan_header=$(header_re "$ADDR_B" 16529)
both_shown() { pairs_at_least 1 "$data_header" "$temp" && pairs_at_least 1 "$data_header" "$humid"; }
wait_memo MemoRecv 10 both_shown || fail "expected both CCMs' DATA in the memo; seen: $(seen)"

# node_scan_mark: a node scan, clicked after the clicks before it; the line of
# the node's reply in its log goes to MARK (what the node sends later reaches
# the window after those clicks have been taken).
node_scan_mark() {
  local from=$(($(node_lines node) + 1))
  click ButtonNodeScan
  wait_node node '^SEND .*<NODE>' 1 10 "$from" || fail "expected the node to answer a node scan; its log: $(tail -n3 "$WORK/node.out")"
  MARK=$(line_of node '^SEND .*<NODE>' "$from")
}

# ---- データポート(16520)受信停止 ----
click CheckBoxRecvStop1
click ButtonLogClear
node_scan_mark
node_reply=$(node_sent node '<NODE>')
# Two rounds of DATA after the reply, then a second reply: by the time it
# shows, those DATA have arrived.
wait_node node '^SEND .*type="InAirHumid"' 2 10 "$MARK" || fail "expected the node to go on sending DATA"
node_scan_mark
wait_memo MemoRecv 10 pairs_at_least 2 "$scan_header" "$node_reply" ||
  fail "expected the node's two NODE replies (port 16529) in the memo while the data port is stopped; seen: $(seen)"
memo_has "$data_header" &&
  fail "expected no datagram of port 16520 in the memo while データポート(16520)受信停止 is on; seen: $(seen)"
ok "data port stopped: the NODE replies on 16529 show, no DATA on 16520"
click CheckBoxRecvStop1
wait_memo MemoRecv 10 pairs_at_least 1 "$data_header" "$temp" ||
  fail "expected DATA on 16520 to show again once the stop switch is off; seen: $(seen)"
ok "stop switch off: DATA on 16520 shows again"

# ---- 指定CCMのみ受信 ----
set_text EditCCM InAirTemp
click CheckBoxCCMFilterEnabled
click ButtonLogClear
node_scan_mark
wait_node node '^SEND .*type="InAirHumid"' 2 10 "$MARK" || fail "expected the node to go on sending DATA"
# Each round sends InAirTemp then InAirHumid: two InAirTemp after the clear
# have an InAirHumid between them.
wait_memo MemoRecv 10 pairs_at_least 2 "$data_header" "$temp" ||
  fail "expected InAirTemp DATA in the memo with 指定CCMのみ受信 \"InAirTemp\" on; seen: $(seen)"
memo_has 'InAirHumid' &&
  fail "expected no InAirHumid DATA in the memo with 指定CCMのみ受信 \"InAirTemp\" on; seen: $(seen)"
memo_has '<NODE>' &&
  fail "expected the NODE reply (it names no InAirTemp) to be hidden with 指定CCMのみ受信 \"InAirTemp\" on; seen: $(seen)"
ok "CCM filter InAirTemp: InAirTemp shows; InAirHumid and the NODE reply do not"
click CheckBoxCCMFilterEnabled
wait_memo MemoRecv 10 pairs_at_least 1 "$data_header" "$humid" ||
  fail "expected InAirHumid DATA to show again once the CCM filter is off; seen: $(seen)"
ok "CCM filter off: InAirHumid shows again"

stop app
stop node
