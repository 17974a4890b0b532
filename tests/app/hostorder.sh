#!/usr/bin/env bash
# Runs a test where the machine's name is "tolvane-order-test" and /etc/hosts
# lists its addresses in an order that RFC 6724 sorting would change: private
# mount, host-name and network namespaces (only loopback), so nothing outside
# sees either. Skipped (77) where they cannot be made.
#   hostorder.sh COMMAND...
set -u
hosts=$(mktemp)
trap 'rm -f "$hosts"' EXIT
cat >"$hosts" <<'HOSTS'
127.0.0.1	localhost
10.250.9.1	tolvane-order-test
169.254.9.2	tolvane-order-test
10.250.9.3	tolvane-order-test
HOSTS
chmod 644 "$hosts"
if ! unshare -m -u -n true 2>/dev/null; then
  echo "hostorder.sh: SKIPPED: cannot make private namespaces (needs root)" >&2
  exit 77
fi
source "$(dirname "${BASH_SOURCE[0]}")/../lib/netns.sh"
# The network namespace of tests/lib/netns.sh, and in it mount and host-name
# namespaces of its own.
"${NETNS_ISOLATED[@]}" unshare -m -u sh -c 'hostname tolvane-order-test &&
  mount --bind "$0" /etc/hosts && TOLVANE_HOSTS_ORDER=1 exec "$@"' "$hosts" "$@"
