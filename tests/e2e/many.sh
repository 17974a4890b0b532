# A broadcast node scan answered by 250 nodes at once (one run of
# tolvane-node --nodes 250 at 10.250.1.2 to 10.250.1.251, each replying from
# its own address within a few milliseconds): every reply is shown once under
# its sender and recorded once in receive.txt.

NODES=250
node_addresses "$NODES"
# Real nodes resolve the window's hardware address each for itself; here all
# 250 share the namespace's one neighbour entry, and while it is unresolved
# the kernel queues at most unres_qlen_bytes (about 200 KB) of packets for it
# and drops the rest, about the size of this burst. A fixed entry stands in
# for the 250 resolutions.
mac=$(ip -n "$NS_A" -br link show "$VETH_A" | awk '{ print $3 }')
ip -n "$NS_B" neigh replace "$ADDR_A" lladdr "$mac" dev "$VETH_B" nud permanent ||
  fail "cannot fix the neighbour entry of $ADDR_A in the node's namespace"

start_window
# No line limit (300 lines would empty the memo after 150 datagrams), and
# every shown datagram into receive.txt.
set_spin CSpinMaxLog 0
click CheckBoxWriteLog
start_node many --nodes "$NODES" --no-data --name many

click ButtonNodeScan
wait_node many '^SEND .*<NODE>' "$NODES" 20 ||
  fail "expected $NODES NODE replies from the nodes; they sent $(node_count many '^SEND .*<NODE>') (stderr: $(head -n3 "$WORK/many.err"))"
sent=$(sent_replies many '<NODE>')
[ "$(cut -f1 <<<"$sent" | sort -u | wc -l)" = "$NODES" ] ||
  fail "expected the replies to come from $NODES addresses; they came from $(cut -f1 <<<"$sent" | sort -u | wc -l)"

# all_shown: the memo's last copy shows every reply exactly once.
all_shown() { [ "$(shown_replies 16529 | grep -F '<NODE>')" = "$sent" ]; }
if ! wait_memo MemoRecv 20 all_shown; then
  shown=$(shown_replies 16529 | grep -F '<NODE>')
  fail "expected each of the $NODES NODE replies once in the memo under its sender; it shows $(grep -c . <<<"$shown") ($(comm -3 <(printf '%s\n' "$sent") <(printf '%s\n' "$shown") | head -n2 | cut -c1-100)); datagrams dropped for a full receive buffer in the window's namespace: $(udp_counter RcvbufErrors)"
fi
ok "node scan: $NODES NODE replies shown, each once under its own sender"

log=$WORK/app/receive.txt
all_recorded() { [ "$(recorded_replies "$log" 16529 | grep -F '<NODE>')" = "$sent" ]; }
wait_until 10 "every reply in receive.txt" all_recorded ||
  fail "expected each of the $NODES NODE replies once in receive.txt; it holds $(recorded_replies "$log" 16529 | grep -cF '<NODE>')"
ok "receive.txt records each of the $NODES replies once"

stop app
stop many
