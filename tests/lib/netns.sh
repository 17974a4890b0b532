# shellcheck shell=bash
# The one place where the test and benchmark scripts make private network
# namespaces (sourced; isolated.sh and pair.sh beside it run a command in
# them, tests/support/netns.h does the same for the C++ tests).
#
# The rule they keep: from the machine's own network namespace a test or a
# benchmark sends only to 127.0.0.1. Whatever broadcasts, or sends anywhere
# else, runs in private namespaces made here for the run: one that holds only
# loopback, or two joined by a veth pair, each side with an address of its
# own subnet and a route for the limited broadcast on its veth, never a
# default route, so that nothing (not even a DNS query for an unknown name)
# heads for an address outside. At most two a run, removed when it ends; what
# runs in them is bounded in time by its caller (CTest's time-out, timeout(1),
# the programs' own --duration or --seconds).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# ---- one namespace with only loopback ----

# netns_can_isolate: whether a private network namespace can be made here
# (root, or a user namespace that allows it).
netns_can_isolate() { unshare -n true 2>/dev/null; }

# "${NETNS_ISOLATED[@]}" COMMAND...: runs COMMAND in a new network namespace
# that holds only loopback (up), with TOLVANE_ISOLATED=1. Use it as a prefix:
#   exec "${NETNS_ISOLATED[@]}" "$@"
# shellcheck disable=SC2016 # $@ and $(...) are the inner shell's
NETNS_ISOLATED=(unshare -n sh -c 'ip link set lo up || exit 1
if [ -n "$(ip route show default)" ]; then
  echo "netns.sh: the private network namespace has a default route; giving up" >&2
  exit 1
fi
TOLVANE_ISOLATED=1 exec "$@"' netns)

# netns_isolation WHO strict|loopback-ok: into ISOLATE, the prefix that runs
# a command of the wrapper script WHO in isolation: NETNS_ISOLATED where a
# namespace can be made; where not, with loopback-ok nothing (the command
# then runs on the host's loopback, TOLVANE_ISOLATED unset, and sends to
# 127.0.0.1 only), with strict the script exits 77 (skipped).
netns_isolation() {
  ISOLATE=("${NETNS_ISOLATED[@]}")
  netns_can_isolate && return 0
  if [ "$2" = loopback-ok ]; then
    echo "$1: no private network namespace here; running on the host's loopback" >&2
    ISOLATE=()
    return 0
  fi
  echo "$1: SKIPPED: cannot make a private network namespace (needs root)" >&2
  exit 77
}

# ---- two namespaces joined by a veth pair ----

NETNS_MADE=() # the named namespaces this script made, for netns_cleanup

# netns_pair TAG SUBNET: two new named namespaces joined by a veth pair:
#   NS_A (tolvane-TAG-a-PID), its veth VETH_A with ADDR_A = SUBNET.1/24
#   NS_B (tolvane-TAG-b-PID), its veth VETH_B with ADDR_B = SUBNET.2/24
# e.g. netns_pair e2e 10.250.1. Loopback and both ends are up, each end has a
# route for the limited broadcast, neither side a default route; it returns
# once the veth carries (state UP). 77 where they cannot be made (not root,
# no iproute2, no veth), 1 when one has a default route; the reason in
# NETNS_WHY, and nothing of it is left. netns_cleanup removes them.
netns_pair() {
  local tag=$1 subnet=$2 side ns veth addr
  NS_A=tolvane-$tag-a-$$ NS_B=tolvane-$tag-b-$$
  VETH_A=${tag}a$$ VETH_B=${tag}b$$
  ADDR_A=$subnet.1 ADDR_B=$subnet.2
  NETNS_WHY=
  if [ "$(id -u)" != 0 ]; then
    NETNS_WHY="network namespaces need root"
  elif ! command -v ip >/dev/null; then
    NETNS_WHY="no ip (Debian package iproute2)"
  elif ! ip netns add "$NS_A" 2>/dev/null; then
    NETNS_WHY="cannot make a network namespace (ip netns add)"
  else
    NETNS_MADE+=("$NS_A")
    if ! ip netns add "$NS_B" 2>/dev/null; then
      NETNS_WHY="cannot make a second network namespace"
    else
      NETNS_MADE+=("$NS_B")
      ip link add "$VETH_A" netns "$NS_A" type veth peer name "$VETH_B" netns "$NS_B" ||
        NETNS_WHY="cannot make a veth pair between the namespaces"
    fi
  fi
  for side in "$NS_A $VETH_A $ADDR_A" "$NS_B $VETH_B $ADDR_B"; do
    [ -z "$NETNS_WHY" ] || break
    read -r ns veth addr <<<"$side"
    ip -n "$ns" link set lo up && ip -n "$ns" addr add "$addr/24" dev "$veth" &&
      ip -n "$ns" link set "$veth" up && ip -n "$ns" route add 255.255.255.255/32 dev "$veth" ||
      NETNS_WHY="cannot give $ns its address and routes"
  done
  if [ -z "$NETNS_WHY" ]; then
    for ns in "$NS_A" "$NS_B"; do
      if [ -n "$(ip -n "$ns" route show default)" ]; then
        NETNS_WHY="namespace $ns has a default route"
        netns_cleanup
        return 1
      fi
    done
    # The pair takes a moment to carry (carrier on both ends).
    wait_until 30 "the veth pair to come up" netns_up "$NS_A" "$VETH_A" ||
      NETNS_WHY="the veth pair does not come up"
  fi
  [ -z "$NETNS_WHY" ] && return 0
  netns_cleanup
  return 77
}

# netns_pair_or_exit WHO TAG SUBNET: netns_pair TAG SUBNET for a wrapper
# script WHO, which exits with its status (77 skipped, 1 failed) and the
# reason on standard error where the pair cannot be made.
netns_pair_or_exit() {
  local who=$1 rc=0
  shift
  netns_pair "$@" || rc=$?
  [ "$rc" = 0 ] && return 0
  echo "$who: $([ "$rc" = 77 ] && echo SKIPPED || echo FAIL): $NETNS_WHY" >&2
  exit "$rc"
}

# netns_up NS LINK: LINK in namespace NS carries.
netns_up() { [[ $(ip -n "$1" -o link show "$2") == *"state UP"* ]]; }

# netns_cleanup: removes the namespaces netns_pair made (and with them their
# veth ends). For the script's EXIT trap, after what runs in them has ended.
netns_cleanup() {
  local ns
  for ns in "${NETNS_MADE[@]}"; do
    ip netns del "$ns" 2>/dev/null
  done
  NETNS_MADE=()
}

# in_a COMMAND...: runs in the pair's first namespace; in_b in the second.
# Not for background jobs: a function's $! is a subshell's. Those start as
# ip netns exec NS COMMAND, which becomes the command, so $! is its own.
in_a() { ip netns exec "$NS_A" "$@"; }
in_b() { ip netns exec "$NS_B" "$@"; }

# netns_pair_run COMMAND...: runs COMMAND in NS_A as a C++ test there expects
# it: TOLVANE_PEER_NETNS the path of NS_B (for sockets made there with
# setns), TOLVANE_OWN_ADDR and TOLVANE_PEER_ADDR, TOLVANE_ISOLATED=1.
netns_pair_run() {
  TOLVANE_PEER_NETNS=/run/netns/$NS_B TOLVANE_OWN_ADDR=$ADDR_A TOLVANE_PEER_ADDR=$ADDR_B \
    TOLVANE_ISOLATED=1 ip netns exec "$NS_A" "$@"
}
