# Shared by the tolvane-cli tests that run against tolvane-node: two private
# network namespaces joined by a veth pair, the program's (NS_A, ADDR_A) and
# the node's (NS_B, ADDR_B), neither with a default route, each with a route
# for the limited broadcast on its veth. Everything started is ended by its
# process id, and the namespaces are removed, when the script exits.
# The sourcing script sets NAME and WORK first.
set -u
set -o pipefail
export LC_ALL=C.UTF-8

NS_A=tolvane-cli-a-$$
NS_B=tolvane-cli-b-$$
VETH_A=clia$$
VETH_B=clib$$
ADDR_A=10.250.3.1
ADDR_B=10.250.3.2
PASSED=0
declare -A PIDS=()
PIPELINES=() # process groups of pipelines started with setsid

skip() {
  echo "SKIPPED ($NAME): $*"
  exit 77
}

fail() {
  echo "FAIL ($NAME): $*"
  exit 1
}

ok() { echo "ok: $*"; }

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; 1 when
# SECONDS pass first (a safety bound, not a measured time).
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  while ! "$@" 2>/dev/null; do
    if [ "$SECONDS" -ge "$end" ]; then
      echo "(gave up waiting for $what after ${seconds} s)"
      return 1
    fi
    sleep 0.1
  done
}

end_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 30); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
}

cleanup() {
  local pid
  for pid in "${PIPELINES[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do end_pid "$pid"; done
  wait 2>/dev/null
  ip netns del "$NS_A" 2>/dev/null
  ip netns del "$NS_B" 2>/dev/null
  if [ "$PASSED" = 1 ]; then rm -rf "$WORK"; else echo "logs are kept in $WORK"; fi
}

[ "$(id -u)" = 0 ] || skip "network namespaces need root"
command -v ip >/dev/null || skip "no ip (Debian package iproute2)"
ip netns add "$NS_A" 2>/dev/null || skip "cannot make a network namespace"
if ! ip netns add "$NS_B" 2>/dev/null; then
  ip netns del "$NS_A"
  skip "cannot make a second network namespace"
fi
trap cleanup EXIT
trap 'exit 1' INT TERM
rm -rf "$WORK"
mkdir -p "$WORK"

ip link add "$VETH_A" netns "$NS_A" type veth peer name "$VETH_B" netns "$NS_B" ||
  skip "cannot make a veth pair"
for side in "A $NS_A $VETH_A $ADDR_A" "B $NS_B $VETH_B $ADDR_B"; do
  read -r _ ns veth addr <<<"$side"
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$addr/24" dev "$veth"
  ip -n "$ns" link set "$veth" up
  ip -n "$ns" route add 255.255.255.255/32 dev "$veth"
  [ -z "$(ip -n "$ns" route show default)" ] || fail "namespace $ns has a default route"
done
wait_until 30 "the veth pair to come up" \
  sh -c "ip -n $NS_A -o link show $VETH_A | grep -q 'state UP'" || skip "the veth pair does not come up"

# in_a COMMAND...: runs in the program's namespace; in_b in the node's. Not for
# background jobs: $! would be the subshell's, not the program's (ip netns exec
# runs the command in its own process).
in_a() { ip netns exec "$NS_A" "$@"; }
in_b() { ip netns exec "$NS_B" "$@"; }

# start_node NAME ARGS...: tolvane-node in the node's namespace, its log in
# $WORK/NAME.out; it ends by itself after 120 s whatever becomes of the test.
start_node() {
  local name=$1
  shift
  ip netns exec "$NS_B" "$NODE" --duration 120 "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  PIDS[$name]=$!
  wait_until 10 "$name to start" grep -q '^START ' "$WORK/$name.out" ||
    fail "$name did not start: $(cat "$WORK/$name.err")"
}

stop_node() {
  end_pid "${PIDS[$1]}"
  wait "${PIDS[$1]}" 2>/dev/null
  unset "PIDS[$1]"
}

# node_sent NAME PATTERN: the text of the first datagram the node sent that
# holds PATTERN (as the node logs it: printable ASCII as is).
node_sent() {
  grep -F -- "$2" "$WORK/$1.out" | grep -m1 '^SEND ' | sed -E 's/^SEND .* len [0-9]+ //'
}
