#!/usr/bin/env bash
# Runs a test inside a private network namespace that holds only loopback
# (netns.sh), so nothing it sends (a broadcast, a DNS query for an unknown
# name) can leave the machine, and the UECS ports are free whatever else runs
# here.
#   isolated.sh strict|loopback-ok COMMAND...
# strict: exit 77 (skipped) where no namespace can be made.
# loopback-ok: fall back to the host's namespace (the test then sends to
# 127.0.0.1 only and skips what needs isolation: TOLVANE_ISOLATED is unset).
set -u
source "$(dirname "${BASH_SOURCE[0]}")/netns.sh"
netns_isolation isolated.sh "$1"
shift
exec "${ISOLATE[@]}" "$@"
