#!/usr/bin/env bash
# The example systemd units of tolvane-cli (listen as a logger, publish into
# MQTT): systemd-analyze verify finds nothing to say about them (with
# ExecStart pointing at the built program), systemd-analyze security rates
# their sandbox under 3 ("OK"), they restart on failure as a user of their
# own and reload by SIGHUP; the logger's command line runs, and its reload
# reopens the log file after logrotate has moved it away.
#   unit_test.sh TOLVANE_CLI UNIT_FILE...
# Installs systemd's package (systemd-analyze) where it is missing and this
# runs as root; exit 77 (skipped) where it cannot.
set -euo pipefail
cli=$(realpath -e "$1")
shift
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
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
for unit in "$@"; do
  unit=$(realpath -e "$unit")
  name=$(basename "$unit")
  sed "s|/usr/bin/tolvane-cli|$cli|" "$unit" >"$scratch/$name"
  # verify exits 0 on warnings too: anything it prints is a failure. The
  # manual page is not installed here, so it is not looked up.
  out=$(systemd-analyze verify --man=no "$scratch/$name" 2>&1) || fail "$name: systemd-analyze verify: $out"
  [ -z "$out" ] || fail "$name: systemd-analyze verify has something to say: $out"
  # The exposure score of the unit as written, 0 (locked down) to 10.
  rating=$(systemd-analyze security --offline=yes --no-pager "$scratch/$name" 2>&1 | tail -n 1)
  score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$rating")
  [ -n "$score" ] || fail "$name: no exposure level in: $rating"
  awk -v s="$score" 'BEGIN { exit !(s < 3) }' || fail "$name: exposure $score, not under 3: $rating"
  for want in Restart=on-failure DynamicUser=yes 'ExecReload=/bin/kill -HUP $MAINPID' \
              CapabilityBoundingSet= SystemCallArchitectures=native IPAddressDeny=any; do
    grep -qxF "$want" "$unit" || fail "$name: expected $want"
  done
  echo "ok: $name: systemd-analyze verify passes; exposure $score; restart on failure, a user of its own, reload by SIGHUP"
done

# The logger's own command line, its output in a scratch folder, in a
# network namespace of its own; its ExecReload after the file has been moved
# away makes it write a new one.
logger=$scratch/tolvane-cli.service
[ -f "$logger" ] || exit 0
if ! netns_can_isolate; then
  echo "(no network namespace here: the logger's command line is not run)"
  exit 0
fi
exec_start=$(sed -n 's/^ExecStart=//p' "$logger")
read -r -a args <<<"$exec_start"
args=("${args[@]/\/var\/log\/tolvane\/uecs.jsonl/$scratch/uecs.jsonl}")
"${NETNS_ISOLATED[@]}" "${args[@]}" --seconds 0.3 ||
  fail "the logger's command line ended with $?: ${args[*]}"
[ -e "$scratch/uecs.jsonl" ] || fail "the logger's command line made no output file"
echo "ok: the logger's command line runs"

rm -f "$scratch/uecs.jsonl"
"${NETNS_ISOLATED[@]}" "${args[@]}" --seconds 20 &
pid=$!
# Until it has its file and catches SIGHUP (bit 0 of SigCgt).
caught() { (( 0x$(sed -n 's/^SigCgt:\t//p' "/proc/$pid/status" 2>/dev/null || echo 0) & 1 )); }
for _ in $(seq 100); do [ -e "$scratch/uecs.jsonl" ] && caught && break; sleep 0.1; done
caught || fail "the logger does not catch SIGHUP"
mv "$scratch/uecs.jsonl" "$scratch/uecs.jsonl.1"
reload=$(sed -n 's/^ExecReload=//p' "$logger")
MAINPID=$pid
eval "$reload"
for _ in $(seq 100); do [ -e "$scratch/uecs.jsonl" ] && break; sleep 0.1; done
[ -e "$scratch/uecs.jsonl" ] || fail "ExecReload ($reload) did not make the logger open its file anew"
kill -0 "$pid" 2>/dev/null || fail "the logger ended on ExecReload"
kill "$pid"
wait "$pid" || true
pid=
echo "ok: ExecReload reopens the log file"
