#!/usr/bin/env bash
# The example systemd unit of tolvane-cli: systemd-analyze verify finds
# nothing to say about it (with ExecStart pointing at the built program), it
# restarts on failure as a user of its own, and its command line runs.
#   unit_test.sh UNIT_FILE TOLVANE_CLI
# Installs systemd's package (systemd-analyze) where it is missing and this
# runs as root; exit 77 (skipped) where it cannot.
set -euo pipefail
unit=$(realpath -e "$1")
cli=$(realpath -e "$2")
NAME=cli.unit
source "$(dirname "$0")/../lib/netns.sh"

if ! command -v systemd-analyze >/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
      --no-install-recommends systemd >/dev/null || true
  fi
  command -v systemd-analyze >/dev/null || skip "no systemd-analyze (Debian package systemd)"
fi

scratch=$(mktemp -d /tmp/tolvane-unit.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
sed "s|/usr/bin/tolvane-cli|$cli|" "$unit" >"$scratch/tolvane-cli.service"
# verify exits 0 on warnings too: anything it prints is a failure. The manual
# page is not installed here, so it is not looked up.
out=$(systemd-analyze verify --man=no "$scratch/tolvane-cli.service" 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify has something to say: $out"
for want in Restart=on-failure User=tolvane DynamicUser=yes; do
  grep -qx "$want" "$unit" || fail "expected $want in the unit"
done
echo "ok: systemd-analyze verify passes; restart on failure, a user of its own"

# The unit's own command line, its output in a scratch folder, for a moment,
# in a network namespace of its own.
exec_start=$(sed -n 's/^ExecStart=//p' "$scratch/tolvane-cli.service")
read -r -a args <<<"$exec_start"
args=("${args[@]/\/var\/log\/tolvane\/uecs.jsonl/$scratch/uecs.jsonl}")
if netns_can_isolate; then
  "${NETNS_ISOLATED[@]}" "${args[@]}" --seconds 0.3 ||
    fail "the unit's command line ended with $?: ${args[*]}"
  [ -e "$scratch/uecs.jsonl" ] || fail "the unit's command line made no output file"
  echo "ok: the unit's command line runs"
else
  echo "(no network namespace here: the unit's command line is not run)"
fi
