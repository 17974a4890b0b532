# Shared by the tolvane-cli tests that run against tolvane-node: two private
# network namespaces joined by a veth pair (tests/lib/netns.sh), the
# program's (NS_A, ADDR_A) and the node's (NS_B, ADDR_B), neither with a
# default route, each with a route for the limited broadcast on its veth.
# Everything started is ended by its process id, and the namespaces are
# removed, when the script exits.
# The sourcing script sets NAME, WORK and TOLVANE_NODE first.
set -u
set -o pipefail
export LC_ALL=C.UTF-8
source "$(dirname "${BASH_SOURCE[0]}")/../lib/netns.sh"

NODE_SECONDS=120 # how long each node runs at most (start_node)
PASSED=0
declare -A PIDS=()
PIPELINES=() # process groups of pipelines started with setsid

cleanup() {
  local pid
  for pid in "${PIPELINES[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
  end_pids "${PIDS[@]}"
  wait 2>/dev/null
  netns_cleanup
  if [ "$PASSED" = 1 ]; then rm -rf "$WORK"; else echo "logs are kept in $WORK"; fi
}

netns_pair cli 10.250.3 || { [ $? = 77 ] && skip "$NETNS_WHY"; fail "$NETNS_WHY"; }
trap cleanup EXIT
trap 'exit 1' INT TERM
rm -rf "$WORK"
mkdir -p "$WORK"

stop_node() {
  end_pids "${PIDS[$1]}"
  wait "${PIDS[$1]}" 2>/dev/null
  unset "PIDS[$1]"
}
