#!/usr/bin/env bash
# Runs a test in a private network namespace "a" joined by a veth pair to a
# second namespace "b" (the peer's). Neither has a default route: a holds
# 10.250.0.1/24 and a route for the limited broadcast on its veth, b holds
# 10.250.0.2/24. The test gets:
#   TOLVANE_PEER_NETNS  path of b's namespace (to make peer sockets with setns)
#   TOLVANE_OWN_ADDR    10.250.0.1
#   TOLVANE_PEER_ADDR   10.250.0.2
# Everything is removed when the command ends. Exit 77 (skipped) where
# namespaces cannot be made.
set -u
id=$$
a=tolvane-a-$id
b=tolvane-b-$id
cleanup() {
  ip netns del "$a" 2>/dev/null
  ip netns del "$b" 2>/dev/null
}
trap cleanup EXIT
if ! ip netns add "$a" 2>/dev/null || ! ip netns add "$b" 2>/dev/null; then
  echo "pair.sh: SKIPPED: cannot make network namespaces (needs root and iproute2)" >&2
  exit 77
fi
set -e
ip link add va$id netns "$a" type veth peer name vb$id netns "$b"
ip -n "$a" link set lo up
ip -n "$b" link set lo up
ip -n "$a" addr add 10.250.0.1/24 dev va$id
ip -n "$b" addr add 10.250.0.2/24 dev vb$id
ip -n "$a" link set va$id up
ip -n "$b" link set vb$id up
ip -n "$a" route add 255.255.255.255/32 dev va$id
ip -n "$b" route add 255.255.255.255/32 dev vb$id
set +e
TOLVANE_PEER_NETNS=/run/netns/$b TOLVANE_OWN_ADDR=10.250.0.1 TOLVANE_PEER_ADDR=10.250.0.2 \
  TOLVANE_ISOLATED=1 ip netns exec "$a" "$@"
exit $?
