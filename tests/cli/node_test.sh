#!/usr/bin/env bash
# tolvane-cli against tolvane-node, in private network namespaces (lib.sh):
# listen in both formats and with its filters, the node scan, the CCM scan and
# the search, send, a held port, SIGHUP on --output, a closed standard
# output, and examples/message.xml decoded as DATA.
#   node_test.sh TOLVANE_CLI TOLVANE_NODE JSONCHECK WORK_DIR
# Exit 0 passed, 1 failed (WORK_DIR kept with the logs), 77 skipped (not root).
CLI=$(realpath -e "$1")
TOLVANE_NODE=$(realpath -e "$2")
JSONCHECK=$(realpath -e "$3")
WORK=$(realpath -m "$4")
NAME=cli.node
source "$(dirname "$0")/lib.sh"

TIME_RE='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
ISO_RE='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}$'
BIND_ERROR='tolvane-cli: Could not bind socket. Address and port are already in use.'

# cli ARGS...: tolvane-cli in the program's namespace, bounded in time.
cli() { in_a timeout 30 "$CLI" "$@"; }

# One InAirTemp DATA a second, broadcast; a receiving CCM too, so that the
# CCM scan has two pages.
start_node node --ccm InAirTemp:1:1:1:29:A_1S:23.0:C --receive-ccm WRainfall:1:1:1:29:A_1S_0
wait_until 10 "the node's DATA" grep -q '^SEND .*<DATA ' "$WORK/node.out" || fail "the node sends no DATA"
data=$(node_sent node '<DATA ')

# ---- listen --format record: the receive log's record ----
cli listen --count 2 >"$WORK/record.txt" 2>"$WORK/record.err" || fail "listen ended with $?: $(cat "$WORK/record.err")"
[ "$(wc -l <"$WORK/record.txt")" = 2 ] || fail "expected 2 records; seen: $(cat -A "$WORK/record.txt")"
expected=$(printf '%s\t16520\t%s\r' "$ADDR_B" "$data")
while IFS= read -r line; do
  [[ "$line" =~ ^$TIME_RE$'\t' ]] || fail "expected the record to start with the time and a tab; seen: $(printf '%s' "$line" | cat -A)"
  [ "${line:20}" = "$expected" ] ||
    fail "expected the record \"<time>\\t$ADDR_B\\t16520\\t$data\\r\"; seen: $(printf '%s' "$line" | cat -A)"
done <"$WORK/record.txt"
[ ! -s "$WORK/record.err" ] || fail "expected nothing on standard error; seen: $(cat "$WORK/record.err")"
ok "listen writes the receive log's record of the node's DATA"

# ---- listen --format json ----
cli listen --format json --count 2 >"$WORK/json.txt" || fail "listen --format json ended with $?"
"$JSONCHECK" sender port text uecs.kind uecs.ver uecs.type uecs.room uecs.region uecs.order \
  uecs.priority uecs.value uecs.raw uecs.ip <"$WORK/json.txt" >"$WORK/json.fields" || fail "not JSON lines: $(cat "$WORK/json.txt")"
want=$(printf '%s\t16520\t%s\tDATA\t1.00-E10\tInAirTemp\t1\t1\t1\t29\t23\t23.0\t%s' "$ADDR_B" "$data" "$ADDR_B")
[ "$(sort -u "$WORK/json.fields")" = "$want" ] ||
  fail "expected the decoded DATA \"$want\"; seen: $(cat "$WORK/json.fields")"
"$JSONCHECK" time <"$WORK/json.txt" | grep -qvE "$ISO_RE" &&
  fail "expected ISO 8601 times with the offset; seen: $("$JSONCHECK" time <"$WORK/json.txt")"
ok "listen --format json decodes the node's DATA"

# ---- the filters ----
# Each row: the options, and whether the node's DATA passes them (the
# window's rules: addresses byte for byte, the CCM texts as FindInText).
filters=(
  "--only-ip $ADDR_B|yes"
  "--only-ip 10.250.3.9|no"
  "--only-ip 010.250.3.2|no"
  "--ignore-ip $ADDR_B|no"
  "--ignore-ip 10.250.3.9|yes"
  "--only-ccm InAirTemp|yes"
  "--only-ccm inairtemp|no"
  "--ignore-ccm InAirTemp|no"
  "--ignore-ccm WRainfall|yes"
  "--only-ip $ADDR_B --ignore-ip $ADDR_B|no"
  "--only-ccm=|no"
  "--ignore-ccm=|yes"
)
for row in "${filters[@]}"; do
  read -r -a opts <<<"${row%|*}"
  sent=$(grep -c '^SEND .*<DATA ' "$WORK/node.out")
  cli listen --ports 16520 --seconds 1.6 --count 1 "${opts[@]}" >"$WORK/filter.txt" ||
    fail "listen ${row%|*} ended with $?"
  [ "$(grep -c '^SEND .*<DATA ' "$WORK/node.out")" -gt "$sent" ] || fail "the node sent no DATA meanwhile"
  shown=no
  [ -s "$WORK/filter.txt" ] && shown=yes
  [ "$shown" = "${row#*|}" ] || fail "listen ${row%|*}: expected shown=${row#*|}, got $shown"
done
ok "the filters pass and drop as the window's do (${#filters[@]} rows)"

# ---- scans and the search ----
cli scan nodes --format json >"$WORK/scan.txt"; rc=$?
[ "$rc" = 0 ] || fail "scan nodes: expected status 0 with a node, got $rc"
got=$("$JSONCHECK" sender port uecs.kind uecs.name uecs.vender uecs.ip uecs.mac <"$WORK/scan.txt")
[ "$got" = "$(printf '%s\t16529\tNODE\ttolvane-node\tTolvane\t%s\t020000000001' "$ADDR_B" "$ADDR_B")" ] ||
  fail "scan nodes: expected the node's NODE decoded; seen: $got"
cli scan ccm --page 2 --format json >"$WORK/ccm.txt" || fail "scan ccm --page 2 ended with $?"
got=$("$JSONCHECK" uecs.kind uecs.page uecs.total uecs.ccms <"$WORK/ccm.txt")
[[ "$got" == $'CCMNUM\t2\t2\t[{"cast":0,"lv":"A_1S_0","no":2,'*'"sr":"R","type":"WRainfall","unit":""}]' ]] ||
  fail "scan ccm --page 2: expected the node's second CCM; seen: $got"
cli scan ccm --page 1 --to "$ADDR_B" >"$WORK/ccm1.txt" || fail "scan ccm --page 1 --to ended with $?"
reply=$(node_sent node 'CCMNUM page="1"')
line=$(cat "$WORK/ccm1.txt")
[[ "$line" =~ ^$TIME_RE$'\t' ]] && [ "${line:20}" = "$(printf '%s\t16529\t%s\r' "$ADDR_B" "$reply")" ] ||
  fail "scan ccm --page 1: expected the record of \"$reply\"; seen: $(cat -A "$WORK/ccm1.txt")"
cli search InAirTemp --format json >"$WORK/search.txt" || fail "search InAirTemp ended with $?"
got=$("$JSONCHECK" port uecs.kind uecs.type uecs.ip <"$WORK/search.txt")
[ "$got" = "$(printf '16521\tSERVER\tInAirTemp\t%s' "$ADDR_B")" ] || fail "search: expected the SERVER reply; seen: $got"
cli search Time --wait 1 >"$WORK/none.txt"; rc=$?
[ "$rc" = 3 ] && [ ! -s "$WORK/none.txt" ] || fail "search Time: expected status 3 and nothing, got $rc: $(cat "$WORK/none.txt")"
ok "scan nodes, scan ccm and search print the node's replies; a search nobody answers gives 3"

# ---- send ----
from=$(($(wc -l <"$WORK/node.out") + 1))
cli send --to "$ADDR_B" --port 16529 '<x a="テスト">1</x>' || fail "send ended with $?"
printf '<file>\n' >"$WORK/message.txt"
cli send --to "$ADDR_B" --port 16521 --file "$WORK/message.txt" || fail "send --file ended with $?"
printf 'stdin\r\n' | cli send --to "$ADDR_B" --port 16520 --every 0.2 --count 3 - || fail "send - ended with $?"
wait_until 10 "the node to log 5 datagrams" \
  sh -c "[ \$(tail -n +$from '$WORK/node.out' | grep -c '^RECV .* from $ADDR_A:16520 ') -ge 5 ]" ||
  fail "expected 5 datagrams from $ADDR_A:16520; the node logged: $(tail -n +$from "$WORK/node.out" | grep '^RECV')"
recv=$(tail -n +"$from" "$WORK/node.out" | grep "^RECV .* from $ADDR_A:16520 " | sed -E 's/^RECV .* to-port ([0-9]+) len ([0-9]+) /\1 \2 /')
want=$(printf '%s\n' '16529 19 <x a="\x83e\x83X\x83g">1</x>' '16521 6 <file>' '16520 5 stdin' '16520 5 stdin' '16520 5 stdin')
[ "$recv" = "$want" ] || fail "expected the node to receive, in CP932:
$want
seen:
$recv"
ok "send reaches the node byte for byte in CP932, from port 16520, once and every 0.2 s"

cli send --to no-such-node.invalid x 2>"$WORK/send.err"; rc=$?
[ "$rc" = 1 ] && [ "$(wc -l <"$WORK/send.err")" = 1 ] &&
  grep -qE '^tolvane-cli: send to no-such-node\.invalid: [A-Z][A-Za-z ]+$' "$WORK/send.err" ||
  fail "send to an unknown name: expected status 1 and the resolver's words on one line; got $rc: $(cat -A "$WORK/send.err")"
head -c 70000 /dev/zero | tr '\0' x >"$WORK/big.txt"
cli send --to "$ADDR_B" --file "$WORK/big.txt" 2>"$WORK/send.err"; rc=$?
[ "$rc" = 1 ] && [ "$(cat "$WORK/send.err")" = "tolvane-cli: Package Size Too Big." ] ||
  fail "send of 70000 bytes: expected status 1 and \"Package Size Too Big.\"; got $rc: $(cat "$WORK/send.err")"
ok "send failures give status 1 and one line each"

# ---- a held port ----
ip netns exec "$NS_A" timeout 60 "$CLI" listen --ports 16529 >/dev/null 2>&1 &
PIDS[holder]=$!
wait_until 10 "the port to be held" sh -c "ip netns exec $NS_A ss -Hlun 'sport = :16529' | grep -q ." ||
  fail "the first listen did not bind 16529"
cli listen >/dev/null 2>"$WORK/held.err"; rc=$?
[ "$rc" = 1 ] && [ "$(cat "$WORK/held.err")" = "$BIND_ERROR" ] ||
  fail "listen on a held port: expected status 1 and \"$BIND_ERROR\"; got $rc: $(cat "$WORK/held.err")"
end_pids "${PIDS[holder]}"
unset "PIDS[holder]"
ok "a held port gives status 1 and the window's text"

# ---- SIGHUP reopens --output ----
out=$WORK/listen.jsonl
# Not under timeout(1), which would turn the SIGHUP into a SIGTERM; --seconds
# bounds it instead.
ip netns exec "$NS_A" "$CLI" listen --ports 16520 --format json --seconds 60 --output "$out" 2>"$WORK/hup.err" &
PIDS[logger]=$!
wait_until 10 "a first line in $out" test -s "$out" || fail "nothing written to --output"
mv "$out" "$out.1"
kill -HUP "${PIDS[logger]}"
wait_until 10 "$out anew" test -s "$out" || fail "SIGHUP did not reopen $out"
kill -TERM "${PIDS[logger]}"
wait "${PIDS[logger]}"; rc=$?
unset "PIDS[logger]"
[ "$rc" = 0 ] || fail "SIGTERM: expected status 0, got $rc: $(cat "$WORK/hup.err")"
cat "$out.1" "$out" | "$JSONCHECK" uecs.kind >/dev/null || fail "the two files hold a broken line"
ok "SIGHUP reopens --output ($(wc -l <"$out.1") lines before, $(wc -l <"$out") after); SIGTERM ends with 0"

# ---- an output that cannot be written ----
cli listen --output "$WORK/no/such/folder/log" 2>"$WORK/out.err"; rc=$?
[ "$rc" = 1 ] && grep -q "^tolvane-cli: $WORK/no/such/folder/log: " "$WORK/out.err" ||
  fail "--output into a missing folder: expected status 1 and the reason; got $rc: $(cat "$WORK/out.err")"
cli listen --ports 16520 --output /dev/full 2>"$WORK/out.err"; rc=$?
[ "$rc" = 1 ] && [ "$(wc -l <"$WORK/out.err")" = 1 ] && grep -q '^tolvane-cli: /dev/full: ' "$WORK/out.err" ||
  fail "--output /dev/full: expected status 1 and one line; got $rc: $(cat "$WORK/out.err")"
ok "an output that cannot be opened or written gives status 1 and one line: $(cat "$WORK/out.err")"

# ---- a closed standard output ----
in_a timeout 20 bash -c "'$CLI' listen --ports 16520 2>'$WORK/pipe.err' | head -n 1 >/dev/null; exit \${PIPESTATUS[0]}"
rc=$?
[ "$rc" = 0 ] && [ ! -s "$WORK/pipe.err" ] ||
  fail "listen | head -n 1: expected status 0 and nothing on standard error; got $rc: $(cat "$WORK/pipe.err")"
ok "a closed standard output ends listen quietly with status 0"

# ---- no node ----
stop_node node
cli scan nodes --wait 1 >"$WORK/nonode.txt"; rc=$?
[ "$rc" = 3 ] && [ ! -s "$WORK/nonode.txt" ] || fail "scan nodes with no node: expected status 3 and nothing, got $rc"
ok "scan nodes with no node gives status 3"

# ---- examples/message.xml, sent as the README sends it ----
# With the node gone its namespace's ports are free: listen there, and send
# the example from the program's namespace with "$(cat ...)".
example=$(dirname "$0")/../../examples/message.xml
in_b timeout 30 "$CLI" listen --ports 16521 --format json --count 1 >"$WORK/example.json" 2>"$WORK/example.err" &
PIDS[example]=$!
wait_until 10 "listen to bind 16521" sh -c "ip netns exec $NS_B ss -Hlun 'sport = :16521' | grep -q ." ||
  fail "listen did not bind 16521 in the node's namespace"
cli send --to "$ADDR_B" --port 16521 "$(cat "$example")" || fail "send of $example ended with $?"
wait "${PIDS[example]}" || fail "listen for the example ended with $?: $(cat "$WORK/example.err")"
unset "PIDS[example]"
got=$("$JSONCHECK" port uecs.kind uecs.ver uecs.type uecs.room uecs.region uecs.order uecs.priority \
  uecs.raw uecs.ip <"$WORK/example.json") || fail "not a JSON line: $(cat "$WORK/example.json")"
want=$(printf '16521\tDATA\t1.00-E10\tInAirTemp\t1\t1\t1\t29\t23.0\t10.250.1.1')
[ "$got" = "$want" ] || fail "expected $example decoded as \"$want\"; seen: $got"
ok "examples/message.xml, sent with \"\$(cat ...)\", is decoded as DATA InAirTemp 1 1 1 29 23.0 from 10.250.1.1"

PASSED=1
echo "== $NAME: passed"
