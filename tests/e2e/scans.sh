# The scan commands, broadcast (the window's default), against two nodes at
# once (10.250.1.2 and 10.250.1.3, one run of tolvane-node --nodes 2): a node
# scan and each page of a CCM scan bring one reply from each node, shown once
# under its sender; a page past the last brings nothing. A provider search is
# answered by a node that has sent the CCM, and not for a type it does not
# send; a node without a request-port socket never answers.

start_window
scan_header_of() { header_re "$1" 16529; }
ADDR_C=${ADDR_B%.*}.$((${ADDR_B##*.} + 1))
NODESCAN='<?xml version="1.0"?><UECS ver="1.00-E10"><NODESCAN/></UECS>'

# both_once REGEX PORT FROM_LINE: the memo's last copy shows each node's reply
# matching REGEX (as the node sent it from log line FROM_LINE on) exactly
# once, under its sender and PORT.
both_once() {
  local sent
  sent=$(sent_replies pair "$1" "$3")
  [ "$(wc -l <<<"$sent")" = 2 ] && [ "$(shown_replies "$2" | grep -F -x -f <(printf '%s\n' "$sent"))" = "$sent" ]
}

# expect_both_once WHAT REGEX PORT FROM_LINE: waits for both_once, and fails
# with WHAT.
expect_both_once() {
  wait_memo MemoRecv 10 both_once "$2" "$3" "$4" ||
    fail "expected each node's $1 once in the memo under its sender and port $3; the nodes sent: $(sent_replies pair "$2" "$4" | cut -c1-120); seen: $(seen 8)"
}

node_addresses 2
# The pair sends InAirTemp (to the window's address) and receives InAirHumid.
start_node pair --nodes 2 --name pair --data-to "$ADDR_A" \
  --ccm InAirTemp:1:1:1:29:A-1S:23.0:C:1 --receive-ccm InAirHumid:1:1:2:29:A-10S:%

# ---- node scan ----
click ButtonLogClear
click ButtonNodeScan
wait_node pair "^RECV .* to 255\\.255\\.255\\.255 from ${ADDR_A//./\\.}:16521 to-port 16529 len ${#NODESCAN} $(quote_re "$NODESCAN")\$" 1 10 ||
  fail "expected the nodes to receive \"$NODESCAN\" by broadcast from $ADDR_A:16521; their log: $(tail -n3 "$WORK/pair.out")"
wait_node pair '^SEND .*<NODE>' 2 10 || fail "expected both nodes to reply to the node scan; their log: $(tail -n3 "$WORK/pair.out")"
expect_both_once "NODE reply" '<NODE>' 16529 1
ok "node scan: one NODE reply each from $ADDR_B and $ADDR_C, port 16529"
copy_memo MemoLog
memo_has "${TAB}ノードスキャン送信\\(Broadcast\\)\$" || fail "expected \"<time>\\tノードスキャン送信(Broadcast)\" in the status log; seen: $(seen 3)"
ok "the status log says ノードスキャン送信(Broadcast)"

# ---- CCM scan: each page, 0 (no page named), one past the last ----
# page typed | request's element | what the reply names (- for none)
for row in '1|<CCMSCAN page="1"/>|SR="S" LV="A_1S_0">InAirTemp' '2|<CCMSCAN page="2"/>|SR="R" LV="A_10S_0">InAirHumid' \
           '0|<CCMSCAN/>|SR="S" LV="A_1S_0">InAirTemp' '3|<CCMSCAN page="3"/>|-'; do
  IFS='|' read -r page element ccm <<<"$row"
  from=$(($(node_lines pair) + 1))
  click ButtonLogClear
  set_spin CSpinScanPage "$page"
  click ButtonCCMScan
  wait_node pair "^RECV .* from ${ADDR_A//./\\.}:16521 to-port 16529 .*$(quote_re "$element")</UECS>\$" 1 10 "$from" ||
    fail "expected the nodes to receive $element after typing $page in 要求ページ; their log: $(tail -n2 "$WORK/pair.out")"
  if [ "$ccm" = - ]; then
    # Nothing comes back; a node scan after it tells when it would have.
    click ButtonNodeScan
    wait_node pair '^SEND .*<NODE>' 2 10 "$from" || fail "expected both nodes to reply to a node scan"
    [ "$(node_count pair '^SEND .*<CCMNUM' "$from")" = 0 ] ||
      fail "expected no reply to page $page of 2; the nodes sent: $(tail -n +"$from" "$WORK/pair.out" | grep '^SEND .*<CCMNUM' | head -n1)"
    wait_memo MemoRecv 10 pairs_at_least 1 "$(scan_header_of "$ADDR_C")" "$(node_sent pair "<IP>${ADDR_C//./\\.}</IP>")" ||
      fail "expected the node scan's reply in the memo; seen: $(seen)"
    memo_has "<CCMNUM page=\"$page\"" && fail "expected no CCMNUM page=\"$page\" in the memo; seen: $(seen)"
    ok "CCM scan page $page (past the last): no reply"
  else
    wait_node pair "^SEND .*<CCMNUM page=\"${page/#0/1}\" total=\"2\">1</CCMNUM>.*$(quote_re "$ccm")</CCM>" 2 10 "$from" ||
      fail "expected both nodes to reply to page $page naming $ccm; they sent: $(tail -n +"$from" "$WORK/pair.out" | grep '^SEND .*<CCMNUM' | head -n2)"
    expect_both_once "reply to page $page" "<CCMNUM page=\"${page/#0/1}\".*$(quote_re "$ccm")" 16529 "$from"
    ok "CCM scan page $page: one reply each naming $ccm (of 2 CCMs)"
  fi
done

# ---- provider search: Time (the nodes send none), then InAirTemp ----
# The nodes answer for a CCM they have sent: their first DATA comes first.
wait_node pair '^SEND .*<DATA type="InAirTemp"' 2 10 || fail "expected the nodes to send DATA"
from=$(($(node_lines pair) + 1))
click ButtonLogClear
click ButtonSrchCCM
wait_node pair '^RECV .* to-port 16521 .*<SEARCH type="Time" room="0" region="0" order="0"/>' 1 10 "$from" ||
  fail "expected the nodes to receive SEARCH type=\"Time\" on 16521; their log: $(tail -n2 "$WORK/pair.out")"
set_text EditSrchCCM InAirTemp
click ButtonSrchCCM
wait_node pair '^SEND .*<SERVER type="InAirTemp"' 2 10 "$from" ||
  fail "expected both nodes to answer SEARCH type=\"InAirTemp\"; their log: $(tail -n2 "$WORK/pair.out")"
expect_both_once "SERVER reply" '<SERVER type="InAirTemp"' 16521 "$from"
# The InAirTemp search went out after the Time one: had Time been answered,
# its reply would be here by now.
memo_has '<SERVER type="Time"' && fail "expected no SERVER reply for Time; seen: $(seen)"
[ "$(node_count pair '^SEND .*<SERVER type="Time"')" = 0 ] || fail "expected the nodes not to answer for Time"
ok "provider search: InAirTemp brings one SERVER reply from each node, port 16521; Time brings none"
stop pair

# ---- a node without a request-port socket ----
start_node deaf --no-request-port --data-to "$ADDR_A" --ccm InAirTemp:1:1:1:29:A-1S:23.0:C:1
wait_node deaf '^SEND .*<DATA type="InAirTemp"' 1 10 || fail "expected the node to send DATA"
click ButtonLogClear
click ButtonSrchCCM
# A node scan after the search: once its reply shows, a reply to the search
# would have come before it.
click ButtonNodeScan
wait_node deaf '^SEND .*<NODE>' 1 10 || fail "expected the node to reply to a node scan"
wait_memo MemoRecv 10 pairs_at_least 1 "$(scan_header_of "$ADDR_B")" "$(node_sent deaf '<NODE>')" ||
  fail "expected the node scan's reply in the memo; seen: $(seen)"
[ "$(node_count deaf '^RECV .* to-port 16521 ')" = 0 ] || fail "expected nothing received on 16521 without the socket"
memo_has '<SERVER ' && fail "expected no SERVER reply from a node without a request-port socket; seen: $(seen)"
ok "provider search: a node without a request-port socket does not answer"

stop app
stop deaf
