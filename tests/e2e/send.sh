# Sending the edited message. The window's own DATA message, as it fills it
# in, names the window's first own address in IP; a node takes it in, by
# broadcast and sent to its address, with that address as the sender's. Then
# a message of our own goes to the node's address once on each port, then
# every second until 自動送信停止. What arrives is read from the node's log:
# the bytes (the message in CP932), the sender (the data port, 16520), the
# port, and what the node takes in.

start_window
# The first address the window lists as its own is the one it puts in IP.
copy_memo MemoLog
own=$(sed -n 's/^自分のIPアドレス://p' <<<"$MEMO_TEXT" | head -n1)
[ -n "$own" ] || fail "expected \"自分のIPアドレス:<address>\" lines in the status log; seen: $(seen 4)"
click EditSend
copy_with ctrl+a ctrl+c || fail "expected a message in 送信文"
default='<?xml version="1.0"?><UECS ver="1.00-E10"><DATA type="InAirTemp" room="0" region="0" order="0" priority="30">20.0</DATA><IP>'$own'</IP></UECS>'
[ "$COPIED" = "$default" ] || fail "expected 送信文 to hold \"$default\"; it holds \"$COPIED\""
ok "送信文 holds the DATA message naming the window's own address $own"

# The node receives InAirTemp (the window's DATA) and sends InAirHumid to the
# window's address every second (its clock below).
start_node node --data-to "$ADDR_A" --ccm InAirHumid:1:1:1:29:A-1S:60:% \
  --receive-ccm InAirTemp:1:1:1:29:A-1S

# ---- the window's DATA, by broadcast (the start settings) and to the node ----
# destination | what to click first
taken_re="^TAKE .* node ${ADDR_B//./\\.} from ${ADDR_A//./\\.}:16520 type InAirTemp room 0 region 0 order 0 priority 30 value 20\\.0 ip ${own//./\\.}\$"
for row in "255.255.255.255 -" "$ADDR_B RadioButtonSendTgt"; do
  read -r to first <<<"$row"
  from=$(($(node_lines node) + 1))
  if [ "$first" != - ]; then
    click "$first"
    set_text EditSendIP "$ADDR_B"
  fi
  click ButtonSend
  wait_node node "^RECV .* to ${to//./\\.} from ${ADDR_A//./\\.}:16520 to-port 16520 len ${#default} $(quote_re "$default")\$" 1 10 "$from" ||
    fail "expected the window's DATA on port 16520 to $to from $ADDR_A:16520; the node logged: $(grep '^RECV' "$WORK/node.out" | tail -n1)"
  wait_node node "$taken_re" 1 10 "$from" ||
    fail "expected the node to take in InAirTemp with the sender's address $own; it logged: $(tail -n +"$from" "$WORK/node.out" | grep -v '^SEND' | tail -n2)"
  ok "１回送信 to $to: the node took in InAirTemp 20.0 from $ADDR_A with IP $own"
done
copy_memo MemoLog
memo_has "${TAB}送信\\(Broadcast\\)\$" || fail "expected \"<time>\\t送信(Broadcast)\" in the status log; seen: $(seen 3)"
memo_has "${TAB}送信\$" || fail "expected \"<time>\\t送信\" in the status log; seen: $(seen 3)"
ok "the status log says 送信(Broadcast), then 送信"

# Japanese text goes out as CP932: 温 is 89 B7, 度 is 93 78 (the node logs
# other than printable ASCII as \xHH).
message='<?xml version="1.0"?><UECS ver="1.00-E10"><DATA type="E2eProbe" room="2" region="3" order="4" priority="15">42</DATA><IP>温度</IP></UECS>'
logged=${message/温度/\\x89\\xB7\\x93x}
bytes=$(($(printf '%s' "$message" | wc -c) - 2)) # 6 UTF-8 bytes, 4 in CP932
set_text EditSend "$message"

# received_re PORT: the node's log line of the message arriving on PORT from
# the window's data port.
received_re() { printf '^RECV .* from %s:16520 to-port %s len %s %s$' "${ADDR_A//./\\.}" "$1" "$bytes" "$(quote_re "$logged")"; }

from=$(($(node_lines node) + 1))
for row in "RadioSendDataPort 16520" "RadioSendReqPort 16521" "RadioSendScanPort 16529"; do
  read -r radio port <<<"$row"
  click "$radio"
  click ButtonSend
  wait_node node "$(received_re "$port")" 1 10 "$from" ||
    fail "expected the message on $ADDR_B:$port from $ADDR_A:16520 as \"$logged\" ($bytes bytes); the node logged: $(grep '^RECV' "$WORK/node.out" | tail -n1)"
  ok "１回送信 to $ADDR_B:$port: the node got the message in CP932 from port 16520"
done
# One datagram a click, each on its own port.
for port in 16520 16521 16529; do
  n=$(node_count node "^RECV .* to-port $port " "$from")
  [ "$n" = 1 ] || fail "expected one datagram on port $port, seen $n: $(tail -n +"$from" "$WORK/node.out" | grep "^RECV .* to-port $port ")"
done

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
wait_node node '^SEND .*<DATA type="InAirHumid"' 3 10 "$mark" || fail "expected the node to go on sending DATA"
late=$(node_count node "$(received_re 16521)" "$mark")
[ "$late" = 0 ] ||
  fail "expected no message after 自動送信停止; $late arrived after the stop, the first: $(tail -n +"$mark" "$WORK/node.out" | grep -E "$(received_re 16521)" | head -n1 | cut -c1-80)"
ok "自動送信停止: no message in three seconds of the node's DATA after the stop"

stop app
stop node
