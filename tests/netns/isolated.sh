#!/usr/bin/env bash
# Runs a test inside a private network namespace that holds only loopback, so
# nothing it sends (a broadcast, a DNS query for an unknown name) can leave the
# machine, and the UECS ports are free whatever else runs here.
#   isolated.sh strict|loopback-ok COMMAND...
# strict: exit 77 (skipped) where no namespace can be made.
# loopback-ok: fall back to the host's namespace (the test then sends to
# 127.0.0.1 only and skips what needs isolation: TOLVANE_ISOLATED is unset).
set -u
mode=$1
shift
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && TOLVANE_ISOLATED=1 exec "$@"' sh "$@"
fi
if [ "$mode" = loopback-ok ]; then
  echo "isolated.sh: no private network namespace here; running on the host's loopback" >&2
  exec "$@"
fi
echo "isolated.sh: SKIPPED: cannot make a private network namespace (needs root)" >&2
exit 77
