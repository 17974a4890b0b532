# The scan commands, broadcast (the window's default): a node scan brings the
# node's NODE reply whichever way the node replies; a CCM scan brings the
# page asked for, and nothing for a page past the last; a provider search
# brings a SERVER reply for a type the node sends, and nothing for another.

start_window
scan_header=$(header_re "$ADDR_B" 16529)
request_header=$(header_re "$ADDR_B" 16521)
NODESCAN='<?xml version="1.0"?><UECS ver="1.00-E10"><NODESCAN/></UECS>'

# node_scan NODE HEADER_RE: a click on ノードスキャン; the node gets the
# request from the request port and its NODE reply shows under HEADER_RE.
node_scan() {
  local node=$1 header=$2 from=$(($(node_lines "$1") + 1)) reply shown=0
  # Replies already shown are not counted as this one.
  reply=$(node_sent "$node" '<NODE>')
  if [ -n "$reply" ] && copy_memo MemoRecv; then
    shown=$(memo_pairs "$header" "$reply")
  fi
  click ButtonNodeScan
  wait_node "$node" "^RECV .* from ${ADDR_A//./\\.}:16521 to-port 16529 len ${#NODESCAN} $(quote_re "$NODESCAN")\$" 1 10 "$from" ||
    fail "expected $node to receive \"$NODESCAN\" from $ADDR_A:16521; its log: $(tail -n3 "$WORK/$node.out")"
  wait_node "$node" '^SEND .*<NODE>' 1 10 "$from" || fail "expected $node to reply to the node scan"
  reply=$(node_sent "$node" '<NODE>')
  wait_memo MemoRecv 10 pairs_at_least $((shown + 1)) "$header" "$reply" ||
    fail "expected $node's reply \"$reply\" in the memo under \"$header\"; seen: $(seen)"
}

# ---- node scan, replies to the UECS port ----
start_node port-node --no-data --reply-to=port --name port-node \
  --ccm InAirTemp:1:1:1:29:A-1S:23.0:C:1 --ccm InAirHumid:1:1:2:29:A-10S:60:%
node_scan port-node "$scan_header"
ok "node scan: the reply sent to port 16529 shows from $ADDR_B, port 16529"
copy_memo MemoLog
memo_has "${TAB}ノードスキャン送信\\(Broadcast\\)\$" || fail "expected \"<time>\\tノードスキャン送信(Broadcast)\" in the status log; seen: $(seen 3)"
ok "the status log says ノードスキャン送信(Broadcast)"

# ---- CCM scan: each page, 0 (no page named), one past the last ----
# page typed | request's element | the CCM of the reply (- for none)
for row in '1|<CCMSCAN page="1"/>|InAirTemp' '2|<CCMSCAN page="2"/>|InAirHumid' \
           '0|<CCMSCAN/>|InAirTemp' '3|<CCMSCAN page="3"/>|-'; do
  IFS='|' read -r page element ccm <<<"$row"
  from=$(($(node_lines port-node) + 1))
  click ButtonLogClear
  set_spin CSpinScanPage "$page"
  click ButtonCCMScan
  wait_node port-node "^RECV .* from ${ADDR_A//./\\.}:16521 to-port 16529 .*$(quote_re "$element")</UECS>\$" 1 10 "$from" ||
    fail "expected the node to receive $element after typing $page in 要求ページ; its log: $(tail -n2 "$WORK/port-node.out")"
  if [ "$ccm" = - ]; then
    # Nothing comes back; a node scan after it tells when it would have.
    node_scan port-node "$scan_header"
    [ "$(node_count port-node '^SEND .*<CCMNUM' "$from")" = 0 ] ||
      fail "expected no reply to page $page of 2; the node sent: $(grep '^SEND .*<CCMNUM' "$WORK/port-node.out" | tail -n1)"
    memo_has "<CCMNUM page=\"$page\"" && fail "expected no CCMNUM page=\"$page\" in the memo; seen: $(seen)"
    ok "CCM scan page $page (past the last): no reply"
  else
    wait_node port-node "^SEND .*<CCMNUM" 1 10 "$from" || fail "expected the node to reply to page $page"
    reply=$(tail -n +"$from" "$WORK/port-node.out" | grep -E '^SEND .*<CCMNUM' | head -n1 | sed -E 's/^SEND .* len [0-9]+ //')
    [[ $reply == *">$ccm</CCM>"* ]] || fail "expected the node's reply to page $page to name $ccm; it sent \"$reply\""
    wait_memo MemoRecv 10 pairs_at_least 1 "$scan_header" "$reply" ||
      fail "expected the CCM scan's reply \"$reply\" in the memo; seen: $(seen)"
    ok "CCM scan page $page: the reply naming $ccm shows"
  fi
done
stop port-node

# ---- node scan, replies to the request's source port ----
start_node source-node --no-data --reply-to=source --name source-node
node_scan source-node "$request_header"
ok "node scan: the reply sent to the request's source port shows from $ADDR_B, port 16521"

# ---- provider search: Time (the window's default; the node has none), then InAirTemp ----
from=$(($(node_lines source-node) + 1))
click ButtonSrchCCM
wait_node source-node '^RECV .* to-port 16521 .*<SEARCH type="Time" room="0" region="0" order="0"/>' 1 10 "$from" ||
  fail "expected the node to receive SEARCH type=\"Time\" on 16521; its log: $(tail -n2 "$WORK/source-node.out")"
set_text EditSrchCCM InAirTemp
click ButtonSrchCCM
wait_node source-node '^SEND .*<SERVER type="InAirTemp"' 1 10 "$from" ||
  fail "expected the node to answer SEARCH type=\"InAirTemp\"; its log: $(tail -n2 "$WORK/source-node.out")"
reply=$(node_sent source-node '<SERVER type="InAirTemp"')
wait_memo MemoRecv 10 pairs_at_least 1 "$request_header" "$reply" ||
  fail "expected the SERVER reply \"$reply\" in the memo; seen: $(seen)"
# The InAirTemp search went out after the Time one: had Time been answered,
# its reply would be here by now.
memo_has '<SERVER type="Time"' && fail "expected no SERVER reply for Time; seen: $(seen)"
[ "$(node_count source-node '^SEND .*<SERVER type="Time"')" = 0 ] || fail "expected the node not to answer for Time"
ok "provider search: InAirTemp brings the node's SERVER reply, Time brings none"

stop app
stop source-node
