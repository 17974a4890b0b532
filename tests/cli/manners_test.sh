#!/usr/bin/env bash
# tolvane-cli as a Unix tool, against two tolvane-nodes in private network
# namespaces (lib.sh): a write error on standard output, ends by signal while
# a write waits and the statuses of signals, inherited ignored signals, the
# --every floor, an empty message refused, --count without --every, scan
# --to among two nodes, a repeated option, an oversized datagram counted,
# and errors in the host's own words on one line.
#   manners_test.sh TOLVANE_CLI TOLVANE_NODE CLI_DATAGRAM WORK_DIR
# Exit 0 passed, 1 failed (WORK_DIR kept with the logs), 77 skipped (not root).
CLI=$(realpath -e "$1")
TOLVANE_NODE=$(realpath -e "$2")
DATAGRAM=$(realpath -e "$3")
WORK=$(realpath -m "$4")
NAME=cli.manners
source "$(dirname "$0")/lib.sh"

# cli ARGS...: tolvane-cli in the program's namespace, bounded in time.
cli() { in_a timeout 30 "$CLI" "$@"; }

# Started in the background, a program of a non-interactive shell has SIGINT
# ignored; env gives it the defaults (or ignores what a row asks) first.
# start_cli KEY ENV-OPTION ARGS...: tolvane-cli in NS_A in the background,
# its pid in PIDS[KEY], stdout and stderr in $WORK/KEY.out and .err.
start_cli() {
  local key=$1 envopt=$2
  shift 2
  ip netns exec "$NS_A" env "$envopt" "$CLI" "$@" >"$WORK/$key.out" 2>"$WORK/$key.err" &
  PIDS[$key]=$!
}

# handles PID SIGNAL: the process is tolvane-cli by now and catches SIGNAL
# (its handler is set). Until its exec the process is a fork of this script,
# which catches TERM and INT itself (lib.sh's trap).
handles() { [ "$(cat "/proc/$1/comm" 2>/dev/null)" = tolvane-cli ] && signal_in "$1" SigCgt "$2"; }
ignores() { signal_in "$1" SigIgn "$2"; }
# Under qemu-user (the ARM runs) /proc shows the emulator's signal masks, which
# catch everything, not the program's: there a bound port says that it is
# ready (each command sets its handlers before it binds its ports), and
# whether an ignored signal stays ignored shows in the status alone.
emulated() { [[ $(readlink "/proc/$1/exe") == *qemu* ]]; }
bound() { ip netns exec "$NS_A" ss -Hlun '( sport = :16520 or sport = :16521 )' | grep -q .; }
signal_in() {
  local mask
  mask=$(awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status") || return 1
  [ -n "$mask" ] && (((16#$mask >> ($3 - 1)) & 1))
}

# ended KEY: the status of PIDS[KEY] once it has ended (fails when it has not
# ended within a safety bound; the bound is no measured time).
ended() {
  local pid=${PIDS[$1]}
  wait_until 10 "$1 to end" sh -c "! kill -0 $pid" || {
    end_pids "$pid"
    fail "$1 did not end after the signal: $(cat "$WORK/$1.err")"
  }
  wait "$pid"
  local rc=$?
  unset "PIDS[$1]"
  return $rc
}

# A second address for the second node.
ADDR_C=${ADDR_B%.*}.3
ip -n "$NS_B" addr add "$ADDR_C/24" dev "$VETH_B" || fail "cannot give $NS_B a second address"
start_node nodes --nodes 2 --ip "$ADDR_B"
wait_until 10 "both nodes' DATA" sh -c "grep -q '^SEND .* from $ADDR_C:' '$WORK/nodes.out'" ||
  fail "the second node sends no DATA: $(head -n 5 "$WORK/nodes.out")"

# ---- a write error on standard output ----
# Each row: the command line, and whether it writes to standard output.
full=(
  "--help|yes"
  "--version|yes"
  "listen --count 2|yes"
  "scan nodes --wait 1|yes"
  "search InAirTemp --wait 1|yes"
  "check --to $ADDR_B --duration 3|yes"
  "send --to $ADDR_B x|no"
)
FULL_ERROR='tolvane-cli: standard output: No space left on device'
for row in "${full[@]}"; do
  read -r -a args <<<"${row%|*}"
  cli "${args[@]}" >/dev/full 2>"$WORK/full.err"; rc=$?
  if [ "${row#*|}" = yes ]; then
    [ "$rc" = 1 ] && grep -qxF "$FULL_ERROR" "$WORK/full.err" ||
      fail "${row%|*} >/dev/full: expected status 1 and \"$FULL_ERROR\"; got $rc: $(cat "$WORK/full.err")"
  else
    [ "$rc" = 0 ] && [ ! -s "$WORK/full.err" ] ||
      fail "${row%|*} >/dev/full: expected status 0 and nothing said; got $rc: $(cat "$WORK/full.err")"
  fi
done
ok "a full standard output gives status 1 and the reason (${#full[@]} rows)"

# ---- an end signal while a write waits ----
# The output: a FIFO whose reader never reads. Datagrams of 4000 bytes fill
# it; once a write of 4 KiB no longer fits without waiting, listen's write
# waits, and the signal has to end it all the same.
mkfifo "$WORK/fifo"
blocked=("TERM|0" "INT|130" "HUP|129")
for row in "${blocked[@]}"; do
  sig=${row%|*}
  sleep 120 <"$WORK/fifo" &
  PIDS[stall]=$!
  ip netns exec "$NS_A" env --default-signal=INT,HUP "$CLI" listen --ports 16521 --seconds 100 \
    >"$WORK/fifo" 2>"$WORK/blocked.err" &
  PIDS[blocked]=$!
  wait_until 10 "listen to bind 16521" sh -c "ip netns exec $NS_A ss -Hlun 'sport = :16521' | grep -q ." ||
    fail "listen did not bind 16521"
  in_b "$DATAGRAM" "$ADDR_A" 16521 4000 400 || fail "cli-datagram could not send"
  wait_until 10 "the FIFO to be full" sh -c "! dd if=/dev/zero of='$WORK/fifo' bs=4096 count=1 oflag=nonblock 2>/dev/null" ||
    fail "the FIFO did not fill"
  kill "-$sig" "${PIDS[blocked]}"
  ended blocked; rc=$?
  [ "$rc" = "${row#*|}" ] || fail "SIG$sig while a write waits: expected status ${row#*|}, got $rc: $(cat "$WORK/blocked.err")"
  end_pids "${PIDS[stall]}"
  wait "${PIDS[stall]}" 2>/dev/null
  unset "PIDS[stall]"
done
ok "SIGTERM, SIGINT and SIGHUP end listen while its write waits, with 0, 130 and 129"

# ---- the statuses of signals, and signals ignored at start ----
# Each row: a key, env's option, the command line, the signals sent in
# order, and the status expected. A signal ignored at start stays ignored: the
# SIGTERM after it ends the program.
NODESCAN='<?xml version="1.0"?><UECS ver="1.00-E10"><NODESCAN/></UECS>'
signals=(
  "send|--default-signal=INT,HUP|send --to $ADDR_B --every 0.5 x|INT|130"
  "send|--default-signal=INT,HUP|send --to $ADDR_B --every 0.5 x|HUP|129"
  "send|--default-signal=INT,HUP|send --to $ADDR_B --count 100 x|TERM|0"
  "scan|--default-signal=INT,HUP|scan nodes --wait 100|INT|130"
  "scan|--default-signal=INT,HUP|scan nodes --wait 100|HUP|129"
  "check|--default-signal=INT,HUP|check --to $ADDR_B --duration 100|HUP|129"
  "listen|--default-signal=INT,HUP|listen --ports 16520 --seconds 100|INT|130"
  "output|--default-signal=INT,HUP|listen --ports 16520 --seconds 100 --output $WORK/hup.log|HUP TERM|0"
  "nohup|--ignore-signal=HUP|listen --ports 16520 --seconds 100|HUP TERM|0"
  "trapint|--ignore-signal=INT|listen --ports 16520 --seconds 100|INT TERM|0"
  "trapint|--ignore-signal=INT|send --to $ADDR_B --every 0.5 x|INT TERM|0"
)
for row in "${signals[@]}"; do
  IFS='|' read -r key envopt line sent want <<<"$row"
  read -r -a args <<<"$line"
  start_cli "$key" "$envopt" "${args[@]}"
  # Ready once it handles SIGTERM (and ignores what env ignored).
  wait_until 10 "$key to set its handlers" handles "${PIDS[$key]}" 15 || fail "$line: no SIGTERM handler"
  emulated=
  if emulated "${PIDS[$key]}"; then
    emulated=yes
    wait_until 20 "$key to bind its ports" bound || fail "$line: no port bound"
  fi
  for sig in $sent; do
    if [ "$envopt" = "--ignore-signal=$sig" ] && [ -z "$emulated" ]; then
      ignores "${PIDS[$key]}" "$(kill -l "$sig")" || fail "$line: SIG$sig not ignored as inherited"
    fi
    kill "-$sig" "${PIDS[$key]}"
  done
  ended "$key"; rc=$?
  [ "$rc" = "$want" ] || fail "$line, then SIG${sent// /, SIG}: expected status $want, got $rc: $(cat "$WORK/$key.err")"
done
[ -e "$WORK/hup.log" ] || fail "listen --output: no file after SIGHUP"
ok "SIGINT gives 130 and SIGHUP 129 in send, scan, check and listen; --output survives SIGHUP; a signal ignored at start stays ignored (${#signals[@]} rows)"

# ---- the command line: a floor for --every, a repeated option ----
refused=(
  "send --every 0.001 x|tolvane-cli: --every must be at least 0.01 seconds"
  "listen --only-ccm a --only-ccm b|tolvane-cli: --only-ccm given twice"
  "scan nodes --to $ADDR_B --to $ADDR_C|tolvane-cli: --to given twice"
)
for row in "${refused[@]}"; do
  read -r -a args <<<"${row%|*}"
  cli "${args[@]}" >"$WORK/refused.out" 2>"$WORK/refused.err"; rc=$?
  [ "$rc" = 2 ] && [ "$(cat "$WORK/refused.err")" = "${row#*|}" ] && [ ! -s "$WORK/refused.out" ] ||
    fail "${row%|*}: expected status 2 and \"${row#*|}\"; got $rc: $(cat "$WORK/refused.err")"
done
ok "a too short --every and a repeated option are refused with status 2"

# ---- an empty message: refused unless --empty ----
# Each row: how the message is given (an empty TEXT, as "$(cat missing.xml)"
# gives it; an empty file; nothing or one line break on standard input),
# then --empty, which sends the empty datagram.
: >"$WORK/empty.txt"
EMPTY_ERROR='tolvane-cli: the message is empty; give --empty to send an empty datagram'
empties=(
  "text|cli send --to $ADDR_B --port 16521 ''"
  "file|cli send --to $ADDR_B --port 16521 --file '$WORK/empty.txt'"
  "stdin|cli send --to $ADDR_B --port 16521 - </dev/null"
  "line break|printf '\\n' | cli send --to $ADDR_B --port 16521 -"
)
from=$(($(wc -l <"$WORK/nodes.out") + 1))
for row in "${empties[@]}"; do
  eval "${row#*|}" >"$WORK/empty.out" 2>"$WORK/empty.err"; rc=$?
  [ "$rc" = 2 ] && [ "$(cat "$WORK/empty.err")" = "$EMPTY_ERROR" ] && [ ! -s "$WORK/empty.out" ] ||
    fail "send of an empty ${row%%|*}: expected status 2 and \"$EMPTY_ERROR\"; got $rc: $(cat "$WORK/empty.err")"
  eval "${row#*|} --empty" 2>"$WORK/empty.err" || fail "send --empty of an empty ${row%%|*} ended with $?: $(cat "$WORK/empty.err")"
done
wait_until 10 "the node to log ${#empties[@]} empty datagrams" \
  sh -c "[ \$(tail -n +$from '$WORK/nodes.out' | grep -c '^RECV .* from $ADDR_A:16520 to-port 16521 len 0 ') -ge ${#empties[@]} ]" ||
  fail "expected ${#empties[@]} empty datagrams at the node; it logged: $(tail -n +"$from" "$WORK/nodes.out" | grep '^RECV')"
got=$(tail -n +"$from" "$WORK/nodes.out" | grep -c "^RECV .* from $ADDR_A:16520 ")
[ "$got" = "${#empties[@]}" ] || fail "expected only the ${#empties[@]} sent with --empty at the node; it got $got"
ok "an empty message is refused with status 2 and one line, and sent with --empty (${#empties[@]} rows)"

# ---- --count without --every: that many sends, a second apart ----
cli send --to "$ADDR_B" --port 16521 --count 3 manners-count || fail "send --count 3 ended with $?"
wait_until 10 "the node to log 3 datagrams" \
  sh -c "[ \$(grep -c '^RECV .* from $ADDR_A:16520 .* manners-count\$' '$WORK/nodes.out') -ge 3 ]"
got=$(grep -c "^RECV .* from $ADDR_A:16520 .* manners-count\$" "$WORK/nodes.out")
[ "$got" = 3 ] || fail "send --count 3: expected the node to receive 3, got $got"
ok "send --count 3 without --every sends 3"

# ---- scan --to among two nodes ----
# While scan --to asks the first node, a node scan by broadcast from the same
# namespace makes the second answer too, to the same port.
for all in no yes; do
  opts=(scan nodes --to "$ADDR_B" --wait 4)
  [ "$all" = yes ] && opts+=(--all)
  start_cli scanto --default-signal=INT "${opts[@]}"
  wait_until 10 "scan to bind 16529" sh -c "ip netns exec $NS_A ss -Hlun 'sport = :16529' | grep -q ." ||
    fail "scan did not bind 16529"
  cli send --broadcast --port 16529 "$NODESCAN" || fail "the broadcast node scan ended with $?"
  ended scanto; rc=$?
  [ "$rc" = 0 ] || fail "scan --to: expected status 0, got $rc: $(cat "$WORK/scanto.err")"
  senders=$(cut -f 2 "$WORK/scanto.out" | sort -u | tr '\n' ' ')
  want="$ADDR_B "
  [ "$all" = yes ] && want="$ADDR_B $ADDR_C "
  [ "$senders" = "$want" ] || fail "scan nodes --to $ADDR_B (--all: $all): expected replies from $want; seen: $(cat "$WORK/scanto.out")"
done
# Only the other node answering: no reply from the one asked.
start_cli scanto --default-signal=INT scan nodes --to 10.250.3.9 --wait 3
wait_until 10 "scan to bind 16529" sh -c "ip netns exec $NS_A ss -Hlun 'sport = :16529' | grep -q ." ||
  fail "scan did not bind 16529"
cli send --broadcast --port 16529 "$NODESCAN" || fail "the broadcast node scan ended with $?"
ended scanto; rc=$?
[ "$rc" = 3 ] && [ ! -s "$WORK/scanto.out" ] || fail "scan --to a silent address: expected 3 and nothing, got $rc: $(cat "$WORK/scanto.out")"
ok "scan --to shows and counts only the replies of the node asked; --all the others too"

# ---- an oversized datagram is counted ----
start_cli big --default-signal=INT listen --ports 16521 --count 1 --stats
wait_until 10 "listen to bind 16521" sh -c "ip netns exec $NS_A ss -Hlun 'sport = :16521' | grep -q ." ||
  fail "listen did not bind 16521"
in_b "$DATAGRAM" "$ADDR_A" 16521 9000 1 && in_b "$DATAGRAM" "$ADDR_A" 16521 100 1 || fail "cli-datagram could not send"
ended big; rc=$?
want=$(printf 'tolvane-cli: 1 datagram over 8192 bytes was dropped\ntolvane-cli: 1 received, 1 shown, 1 oversized')
[ "$rc" = 0 ] && [ "$(cat "$WORK/big.err")" = "$want" ] && [ "$(wc -l <"$WORK/big.out")" = 1 ] ||
  fail "an oversized datagram: expected status 0, one line, and on standard error
$want
got $rc: $(cat "$WORK/big.err")"
ok "a datagram over 8192 bytes is counted and said at the end; --stats gives the counts"
# publish too, with no broker to take what it shows (its own lines about the
# broker aside).
start_cli bigpub --default-signal=INT publish --broker mqtt://127.0.0.1:1 --ports 16521 --count 1
wait_until 10 "publish to bind 16521" sh -c "ip netns exec $NS_A ss -Hlun 'sport = :16521' | grep -q ." ||
  fail "publish did not bind 16521"
in_b "$DATAGRAM" "$ADDR_A" 16521 9000 1 && in_b "$DATAGRAM" "$ADDR_A" 16521 100 1 || fail "cli-datagram could not send"
ended bigpub; rc=$?
[ "$rc" = 0 ] && grep -qx 'tolvane-cli: 1 datagram over 8192 bytes was dropped' "$WORK/bigpub.err" ||
  fail "publish and an oversized datagram: expected status 0 and the count; got $rc: $(cat "$WORK/bigpub.err")"
ok "publish counts a datagram over 8192 bytes too"

# ---- errors in the host's own words, on one line ----
# Each row: the command line and the one line expected (a pattern for the
# resolver's words, which depend on how it fails here).
errors=(
  "send --to no-such-node.invalid x|^tolvane-cli: send to no-such-node\\.invalid: [A-Z][A-Za-z ]+\$"
  "send --to 10.9.9.9 x|^tolvane-cli: send to 10\\.9\\.9\\.9: Network is unreachable\$"
  "scan nodes --to 10.9.9.9|^tolvane-cli: send to 10\\.9\\.9\\.9: Network is unreachable\$"
)
for row in "${errors[@]}"; do
  read -r -a args <<<"${row%%|*}"
  cli "${args[@]}" >/dev/null 2>"$WORK/error.err"; rc=$?
  [ "$rc" = 1 ] && [ "$(wc -l <"$WORK/error.err")" = 1 ] && grep -qE "${row#*|}" "$WORK/error.err" &&
    ! grep -q 'Socket Error' "$WORK/error.err" ||
    fail "${row%%|*}: expected status 1 and one line like ${row#*|}; got $rc: $(cat "$WORK/error.err")"
done
ok "a bad name and a missing route give status 1 and one line in the host's words"

PASSED=1
echo "== $NAME: passed"
