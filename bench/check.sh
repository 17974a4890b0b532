#!/usr/bin/env bash
# Runs tolvane-cli check against 1000 simulated nodes (one tolvane-node
# --nodes 1000) several times and prints a table: each run's wall time
# against its --duration (the goal: done within the duration plus 5 s), the
# largest resident memory and the processor time (user and system) of
# tolvane-cli, and what it reported.
#   bench/check.sh [--runs N] [--duration SECONDS]   (default 3 runs of 10 s)
# Builds tolvane-cli and tolvane-node in build/ (or $TOLVANE_BUILD_DIR) when
# needed; /usr/bin/time (Debian package time) measures, installed where it is
# missing. Runs in two private network namespaces joined by a veth pair
# (tests/lib/netns.sh): the nodes on 1000 addresses of their own side, the
# check on the other, no default route; the check's broadcasts stay in the
# pair. Exits 77 (skipped) where no such namespaces can be made. Stops by
# itself: the node after all runs' time, each check by a time-out.
set -euo pipefail
source "$(dirname "$0")/../tests/lib/netns.sh"

runs=3
duration=10
while [ $# -gt 0 ]; do
  case $1 in
  --runs) runs=$2 && shift 2 ;;
  --duration) duration=$2 && shift 2 ;;
  *) echo "check.sh: unknown option $1 (--runs N, --duration SECONDS)" >&2 && exit 2 ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && realpath -m "${TOLVANE_BUILD_DIR:-build}")
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$build" --target tolvane-cli tolvane-node cli-jsoncheck --parallel "${TOLVANE_BUILD_JOBS:-6}" >&2
cli=$build/tools/cli/tolvane-cli
node=$build/tools/node/tolvane-node
jsoncheck=$build/tests/cli/cli-jsoncheck
if [ ! -x /usr/bin/time ] && command -v apt-get >/dev/null; then
  echo "check.sh: installing time for /usr/bin/time" >&2
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends time >/dev/null || true
fi
[ -x /usr/bin/time ] || { echo "check.sh: /usr/bin/time is missing (Debian package time)" >&2 && exit 1; }

work=$(mktemp -d /tmp/tolvane-bench-check.XXXXXX)
NODE_PID=
cleanup() {
  [ -z "$NODE_PID" ] || end_pids "$NODE_PID"
  wait 2>/dev/null || true
  netns_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
netns_pair_or_exit check.sh bchk 10.250.3

# The nodes' 1000 addresses, 10.250.4.1 on, in their namespace; the check's
# side reaches them all through the one neighbour ADDR_B.
awk -v dev="$VETH_B" 'BEGIN { for (i = 1; i <= 1000; i++)
  printf "addr add 10.250.%d.%d/22 dev %s\n", 4 + int(i / 256), i % 256, dev }' >"$work/addresses"
ip -n "$NS_B" -batch "$work/addresses"
ip -n "$NS_A" route add 10.250.4.0/22 via "$ADDR_B"
ip netns exec "$NS_B" "$node" --nodes 1000 --ip 10.250.4.1 --ccm InAirTemp:1:1:1:29:A_1S:23.0:C \
  --duration $((runs * (duration + 30) + 30)) >/dev/null 2>"$work/node.err" &
NODE_PID=$!
# The node logs every datagram; its START line is not needed here, its
# sockets are: wait until the last address holds its scan port.
wait_until 30 "the nodes' sockets" sh -c \
  "ip netns exec $NS_B ss -Hlun 'sport = :16529' | grep -q '10.250.7.232:'" ||
  { echo "check.sh: the nodes did not start: $(cat "$work/node.err")" >&2 && exit 1; }

echo "# tolvane-cli check of 1,000 nodes, $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -r)," \
  "$(nproc) cores, build type $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")," \
  "commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo
echo "| run | --duration s | wall s | over the duration s | max RSS MiB | CPU s | exit | nodes | passed | errors | warnings |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for run in $(seq "$runs"); do
  status=0 wall='' rss='' user='' sys='' nodes=- passed=- errors=- warnings=-
  ip netns exec "$NS_A" timeout $((duration + 60)) /usr/bin/time -f '%e %M %U %S' -o "$work/time" \
    "$cli" check --duration "$duration" --format json >"$work/out.json" 2>"$work/err" || status=$?
  # time(1) puts a line about a non-zero status first.
  read -r wall rss user sys < <(tail -n1 "$work/time") || true
  IFS=$'\t' read -r nodes passed errors warnings < <(tail -n1 "$work/out.json" |
    "$jsoncheck" summary.nodes summary.passed summary.errors summary.warnings) || true
  over=$(awk -v w="${wall:-}" -v d="$duration" 'BEGIN { if (w == "") print "-"; else printf "%+.2f", w - d }')
  cpu=$(awk -v u="${user:-}" -v s="${sys:-}" 'BEGIN { if (u == "") print "-"; else printf "%.2f", u + s }')
  mib=$(awk -v k="${rss:-}" 'BEGIN { if (k == "") print "-"; else printf "%.1f", k / 1024 }')
  echo "| $run | $duration | ${wall:--} | $over | $mib | $cpu | $status | $nodes | $passed | $errors | $warnings |"
done
