# Sending the edited message to the node's address: once to each port, then
# every second until 自動送信停止. What arrives is read from the node's log:
# the bytes (the message in CP932), the sender (the data port, 16520), the port.

start_window
# One node on the request and scan ports, its DATA sent to the window's
# address (its clock below); a second on the data port only.
start_node node --data-to "$ADDR_A"
start_node data-node --no-data --scan-port 16520 --request-port 16522

# Japanese text goes out as CP932: 温 is 89 B7, 度 is 93 78 (the node logs
# other than printable ASCII as \xHH).
message='<?xml version="1.0"?><UECS ver="1.00-E10"><DATA type="E2eProbe" room="2" region="3" order="4" priority="15">温度42</DATA><IP>10.250.1.1</IP></UECS>'
logged=${message/温度/\\x89\\xB7\\x93x}
bytes=$(($(printf '%s' "$message" | wc -c) - 2)) # 6 UTF-8 bytes, 4 in CP932

click RadioButtonSendTgt
set_text EditSendIP "$ADDR_B"
set_text EditSend "$message"

# received_re PORT: the node's log line of the message arriving on PORT from
# the window's data port.
received_re() { printf '^RECV .* from %s:16520 to-port %s len %s %s$' "${ADDR_A//./\\.}" "$1" "$bytes" "$(quote_re "$logged")"; }

# port radio button | port | the node listening there
for row in "RadioSendDataPort 16520 data-node" "RadioSendReqPort 16521 node" "RadioSendScanPort 16529 node"; do
  read -r radio port listener <<<"$row"
  click "$radio"
  click ButtonSend
  wait_node "$listener" "$(received_re "$port")" 1 10 ||
    fail "expected the message on $ADDR_B:$port from $ADDR_A:16520 as \"$logged\" ($bytes bytes); the node logged: $(grep '^RECV' "$WORK/$listener.out" | tail -n1)"
  ok "１回送信 to $ADDR_B:$port: the node got the message in CP932 from port 16520"
done
# One datagram a click, each on its own port.
for row in "data-node 16520" "node 16521" "node 16529"; do
  read -r listener port <<<"$row"
  n=$(node_count "$listener" "^RECV .* to-port $port ")
  [ "$n" = 1 ] || fail "expected one datagram on port $port, seen $n: $(grep "^RECV .* to-port $port " "$WORK/$listener.out")"
done
copy_memo MemoLog
memo_has "${TAB}送信\$" || fail "expected \"<time>\\t送信\" in the status log; seen: $(seen 3)"
ok "the status log says 送信"

# ---- 自動送信 to the request port, then 自動送信停止 ----
click RadioSendReqPort
from=$(($(node_lines node) + 1))
click ButtonAutoSend
wait_node node "$(received_re 16521)" 3 15 "$from" ||
  fail "expected the message every second on $ADDR_B:16521 after 自動送信; seen $(node_count node "$(received_re 16521)" "$from")"
ok "自動送信: $(node_count node "$(received_re 16521)" "$from") messages so far"
click ButtonAutoSendStop
# A provider search (to the same port, so it queues behind every message
# sent before it) marks when the stop has been taken; then three of the
# node's DATA (a second apiece) pass with no message.
click ButtonSrchCCM
wait_node node "^RECV .* from ${ADDR_A//./\\.}:16521 to-port 16521 .*<SEARCH type=\"Time\"" 1 10 "$from" ||
  fail "expected the provider search after 自動送信停止 to reach $ADDR_B:16521; the node's log: $(tail -n2 "$WORK/node.out")"
mark=$(line_of node '^RECV .*<SEARCH type="Time"' "$from")
wait_node node '^SEND .*<DATA type="InAirTemp"' 3 10 "$mark" || fail "expected the node to go on sending DATA"
late=$(node_count node "$(received_re 16521)" "$mark")
[ "$late" = 0 ] ||
  fail "expected no message after 自動送信停止; $late arrived after the stop, the first: $(tail -n +"$mark" "$WORK/node.out" | grep -E "$(received_re 16521)" | head -n1 | cut -c1-80)"
ok "自動送信停止: no message in three seconds of the node's DATA after the stop"

stop app
stop node
stop data-node
