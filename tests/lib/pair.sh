#!/usr/bin/env bash
# Runs a test in a private network namespace "a" joined by a veth pair to a
# second namespace "b" (the peer's), as netns.sh makes them: a holds
# 10.250.0.1/24, b 10.250.0.2/24, each a route for the limited broadcast on
# its veth, neither a default route. The test gets:
#   TOLVANE_PEER_NETNS  path of b's namespace (to make peer sockets with setns)
#   TOLVANE_OWN_ADDR    10.250.0.1
#   TOLVANE_PEER_ADDR   10.250.0.2
# Everything is removed when the command ends. Exit 77 (skipped) where
# namespaces cannot be made.
#   pair.sh COMMAND...
set -u
source "$(dirname "${BASH_SOURCE[0]}")/netns.sh"
trap netns_cleanup EXIT
netns_pair_or_exit pair.sh pair 10.250.0
netns_pair_run "$@"
