#!/usr/bin/env bash
# tolvane-cli check against tolvane-node, in private network namespaces
# (lib.sh): a sound node passes in every form; each of the node's faults
# fails its own rule and no other, in the JSON lines and in the JUnit report;
# a silent address and a silent network give 3, a bad command line 2; and
# 1000 nodes at once all pass.
#   check_test.sh TOLVANE_CLI TOLVANE_NODE JSONCHECK JUNITCHECK WORK_DIR
# Exit 0 passed, 1 failed (WORK_DIR kept with the logs), 77 skipped (not root).
CLI=$(realpath -e "$1")
# shellcheck disable=SC2034 # start_node's (lib.sh)
TOLVANE_NODE=$(realpath -e "$2")
JSONCHECK=$(realpath -e "$3")
JUNITCHECK=$(realpath -e "$4")
WORK=$(realpath -m "$5")
NAME=cli.check
source "$(dirname "$0")/lib.sh"

DURATION=6      # seconds each check listens
RULES=12        # testcases in each node's testsuite
SOUND=(--ccm InAirTemp:1:1:1:29:A_1S:23.0:C --receive-ccm WRainfall:1:1:1:29:A_1S_0)

# check OUT ARGS...: tolvane-cli check in the program's namespace, bounded in
# time; standard output to $WORK/OUT, standard error to $WORK/OUT.err, the
# exit status in RC. The duration is the caller's (or DURATION).
check() {
  local out=$1
  shift
  RC=0
  # The run's duration unless the row gives its own: an option is given once.
  local duration=(--duration "$DURATION")
  [[ " $* " == *" --duration "* ]] && duration=()
  in_a timeout 120 "$CLI" check "${duration[@]}" "$@" >"$WORK/$out" 2>"$WORK/$out.err" || RC=$?
}

# parse OUT: the JSON lines in $WORK/OUT each parse, and the last, only it,
# is the summary; their rules and severities to $WORK/OUT.fields, the
# summary's nodes, passed, failed, errors and warnings to $WORK/OUT.summary,
# tab-separated.
parse() {
  "$JSONCHECK" rule severity <"$WORK/$1" >"$WORK/$1.fields" || fail "$1: not JSON lines: $(cat "$WORK/$1")"
  [ "$(grep -c '^{"summary"' "$WORK/$1")" = 1 ] && tail -n1 "$WORK/$1" | grep -q '^{"summary"' ||
    fail "$1: expected one summary, on the last line; seen: $(cat "$WORK/$1")"
  tail -n1 "$WORK/$1" | "$JSONCHECK" summary.nodes summary.passed summary.failed summary.errors \
    summary.warnings >"$WORK/$1.summary"
}

# findings OUT [SEVERITY]: the rules of the findings parse found in OUT, of
# that severity only where one is given, sorted, one a line.
findings() {
  awk -F'\t' -v want="${2:-}" '$1 != "undefined" && (want == "" || $2 == want) { print $1 }' \
    "$WORK/$1.fields" | sort -u
}

# junit FILE NODES FAILED: the JUnit report FILE parses and holds NODES
# testsuites, one of them naming ADDR_B, each with every rule's testcase and
# failures under exactly the testcases FAILED (comma-separated, "" none).
junit() {
  "$JUNITCHECK" "$1" >"$1.suites" 2>"$1.err" || fail "$1: $(cat "$1.err")"
  [ "$(wc -l <"$1.suites")" = "$2" ] || fail "$1: expected $2 testsuites; seen: $(cat "$1.suites")"
  grep -qF "$ADDR_B" "$1.suites" || fail "$1: no testsuite names $ADDR_B: $(cat "$1.suites")"
  local name tests failures failed
  while IFS=$'\t' read -r name tests failures failed; do
    [ "$tests" = "$RULES" ] && [ "$failed" = "$3" ] ||
      fail "$1: expected $RULES testcases and failures under \"$3\"; seen in $name: $tests, $failures under \"$failed\""
  done <"$1.suites"
}

# ---- a sound node passes ----
start_node node "${SOUND[@]}"
check sound.json --format json --junit "$WORK/sound.xml"
[ "$RC" = 0 ] || fail "check of a sound node: expected status 0, got $RC: $(cat "$WORK/sound.json" "$WORK/sound.json.err")"
parse sound.json
[ -z "$(findings sound.json)" ] || fail "check of a sound node: expected no finding; seen: $(cat "$WORK/sound.json")"
[ "$(cat "$WORK/sound.json.summary")" = "$(printf '1\t1\t0\t0\t0')" ] ||
  fail "check of a sound node: expected 1 node, 1 passed; seen: $(tail -n1 "$WORK/sound.json")"
junit "$WORK/sound.xml" 1 ""
check sound.txt
[ "$RC" = 0 ] || fail "check (text) of a sound node: expected status 0, got $RC"
grep -q "^node $ADDR_B tolvane-node " "$WORK/sound.txt" && grep -qx '  passed' "$WORK/sound.txt" &&
  tail -n1 "$WORK/sound.txt" | grep -Eqx 'checked 1 nodes?: 1 passed, 0 failed.*' ||
  fail "check (text) of a sound node: expected the node, \"passed\" and the count; seen: $(cat "$WORK/sound.txt")"
ok "a sound node passes: status 0, no finding, 1 of 1 passed in JSON, text and JUnit"

# ---- silence and a bad command line ----
# The sound node is still up: its DATA reaches everyone, but --to judges only
# the address given.
check silent-to.txt --to 10.250.3.9 --duration 2
[ "$RC" = 3 ] || fail "check --to 10.250.3.9 (nobody there): expected status 3, got $RC: $(cat "$WORK/silent-to.txt")"
# Each row: a command line that is wrong.
bad=(
  "--no-such-option"
  "--format yaml"
  "--duration soon"
  "--junit"
)
for row in "${bad[@]}"; do
  read -r -a opts <<<"$row"
  RC=0
  in_a timeout 10 "$CLI" check "${opts[@]}" >"$WORK/bad.txt" 2>"$WORK/bad.err" || RC=$?
  [ "$RC" = 2 ] && [ ! -s "$WORK/bad.txt" ] && grep -q '^tolvane-cli: ' "$WORK/bad.err" ||
    fail "check $row: expected status 2, nothing on standard output and the reason; got $RC: $(cat "$WORK/bad.txt" "$WORK/bad.err")"
done
stop_node node
check silent.txt --duration 2
[ "$RC" = 3 ] || fail "check with no node on the network: expected status 3, got $RC: $(cat "$WORK/silent.txt")"
ok "a silent address or network gives status 3; a bad command line 2 (${#bad[@]} rows)"

# ---- each fault fails its own rule ----
# Each row: the node's options beside the sound node's, the rule it breaks,
# that rule's severity, how many nodes. conflict takes two nodes claiming the
# same CCM, at ADDR_B and the next address.
ip -n "$NS_B" addr add 10.250.3.3/24 dev "$VETH_B" || fail "cannot give $NS_B a second address"
faults=(
  "--fault xml|xml|error|1"
  "--fault version|version|error|1"
  "--fault data|data|error|1"
  "--fault type|type|error|1"
  "--fault ip|ip|error|1"
  "--fault interval|interval|error|1"
  "--fault undeclared|undeclared|error|1"
  "--fault silent|silent|error|1"
  "--fault ccmscan|ccmscan|error|1"
  "--fault node|node|error|1"
  "--nodes 2 --ip $ADDR_B --fault conflict|conflict|error|2"
  "--fault search|search|warning|1"
)
for row in "${faults[@]}"; do
  IFS='|' read -r options rule severity nodes <<<"$row"
  read -r -a opts <<<"$options"
  start_node "$rule" "${SOUND[@]}" "${opts[@]}"
  runs=("")
  [ "$severity" = warning ] && runs=("" --strict)
  for strict in "${runs[@]}"; do
    out=$rule$strict.json
    check "$out" --format json --junit "$WORK/$rule$strict.xml" ${strict:+"$strict"}
    want=1
    [ "$severity" = warning ] && [ -z "$strict" ] && want=0
    [ "$RC" = "$want" ] || fail "check${strict:+ $strict} of a node with $options: expected status $want, got $RC: $(cat "$WORK/$out.err")"
    parse "$out"
    findings "$out" "$severity" | grep -qx "$rule" ||
      fail "check of a node with $options: expected a finding $rule ($severity); seen: $(cat "$WORK/$out")"
    errors=$(findings "$out" error | paste -sd,)
    [ "$errors" = "$([ "$severity" = error ] && echo "$rule")" ] ||
      fail "check of a node with $options: expected errors of $rule only; seen errors of \"$errors\": $(cat "$WORK/$out")"
    failed=$rule counts=$(printf '%s\t0\t%s' "$nodes" "$nodes")
    [ "$want" = 0 ] && failed='' counts=$(printf '%s\t%s\t0' "$nodes" "$nodes")
    [ "$(cut -f1-3 "$WORK/$out.summary")" = "$counts" ] ||
      fail "check${strict:+ $strict} of $options: expected nodes, passed, failed $counts; seen: $(tail -n1 "$WORK/$out")"
    junit "$WORK/$rule$strict.xml" "$nodes" "$failed"
  done
  stop_node "$rule"
done
ok "each fault fails its own rule and no other, in JSON and JUnit (${#faults[@]} rows; search a warning, failed under --strict)"

# ---- 1000 nodes ----
# The node's namespace holds 1000 more addresses, 10.250.4.1 on, and the
# program's reaches them through ADDR_B (one neighbour for all).
awk -v dev="$VETH_B" 'BEGIN { for (i = 1; i <= 1000; i++)
  printf "addr add 10.250.%d.%d/22 dev %s\n", 4 + int(i / 256), i % 256, dev }' >"$WORK/addresses"
ip -n "$NS_B" -batch "$WORK/addresses" || fail "cannot give $NS_B 1000 addresses"
ip -n "$NS_A" route add 10.250.4.0/22 via "$ADDR_B" || fail "cannot route 10.250.4.0/22 through $ADDR_B"
start_node many --nodes 1000 --ip 10.250.4.1 --ccm InAirTemp:1:1:1:29:A_1S:23.0:C
DURATION=10
check many.json --format json
[ "$RC" = 0 ] || fail "check of 1000 nodes: expected status 0, got $RC: $(grep -v summary "$WORK/many.json" | head -n 5)"
parse many.json
[ -z "$(findings many.json error)" ] || fail "check of 1000 nodes: expected no error; seen: $(head -n 5 "$WORK/many.json")"
[ "$(cut -f1-3 "$WORK/many.json.summary")" = "$(printf '1000\t1000\t0')" ] ||
  fail "check of 1000 nodes: expected 1000 nodes, 1000 passed; seen: $(tail -n1 "$WORK/many.json")"
stop_node many
ok "1000 nodes at once: 1000 checked, 1000 passed, no error ($(findings many.json | paste -sd, | sed 's/^$/no finding/'))"

PASSED=1
echo "== $NAME: passed"
