#!/usr/bin/env bash
# scripts/try-node.sh as a reader uses it, and the documentation's sections
# that use it, run: all inside private network, mount and process namespaces
# this test makes (unshare), with a /run of their own, so that nothing it
# makes is seen from outside, nothing sent reaches a real network, and
# nothing it started outlives it (the end of the process namespace ends them).
#   try_node_test.sh SOURCE_DIR TOLVANE_CLI TOLVANE_NODE WORK_DIR [TABLE...]
# TABLE: the tables whose try-node and try-node-own rows are run (default
# tests/docs/blocks.tsv and tests/docs/fixture.tsv).
#   (a) up; a node scan to the node from the machine's side; down, and
#       nothing is left; the node runs as the user who ran sudo
#   (b) the refusals: a namespace, a link or addresses not its own, bad
#       settings, a node that does not start, no root and no sudo; a user's
#       sudo asked with the arguments; a second up; a node ended and a
#       namespace replaced behind its back
#   (c) other names, addresses and node arguments by variables
#   (d) the machine's side in a namespace of its own: a broadcast node scan
#       there reaches the node
#   (e) the tables' rows: each one bash -e shell, in the source folder, as
#       root with sudo= and the build's tolvane-cli and tolvane-node on PATH,
#       within DOC_SECONDS (120), between an up and a down of the test's own
#       (try-node) or with nothing up (try-node-own, which must leave nothing
#       behind); with a mosquitto on 127.0.0.1:1883 when the blocks name
#       mosquitto or mqtt (those rows are skipped where it is missing). Then
#       the runner's own failures on tests/docs/fixture.md.
# Exit 0 passed, 1 failed (WORK_DIR kept), 77 skipped (not root, or no
# namespaces).
set -u
set -o pipefail
NAME=try_node
SRC=$(realpath -e "$1")
source "$SRC/tests/lib/common.sh"
source "$SRC/tests/lib/docblocks.sh"

if [ -z "${TRY_NODE_TEST_INSIDE:-}" ]; then
  [ "$(id -u)" = 0 ] || skip "needs root (network namespaces)"
  need ip:iproute2 unshare:util-linux setpriv:util-linux ps:procps
  unshare -n -m -p -f --mount-proc --kill-child true 2>/dev/null ||
    skip "cannot make private network, mount and process namespaces (unshare)"
  # The node runs as the user who asked (here uid 65534), which a user
  # namespace that maps root alone (the emulated ARM runs) cannot switch to.
  setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null ||
    skip "cannot run a program as another user here (a user namespace that maps root alone)"
  exec env TRY_NODE_TEST_INSIDE=1 unshare -n -m -p -f --mount-proc --kill-child \
    bash "$0" "$@"
fi

# ---- inside the private namespaces ----
CLI=$(realpath -e "$2")
NODE=$(realpath -e "$3")
WORK=$(realpath -m "$4")
shift 4
TABLES=("$@")
[ ${#TABLES[@]} != 0 ] || TABLES=("$SRC/tests/docs/blocks.tsv" "$SRC/tests/docs/fixture.tsv")
DOC_SECONDS=${DOC_SECONDS:-120}
TRY=$SRC/scripts/try-node.sh
export LC_ALL=C.UTF-8

mount -t tmpfs -o mode=755 tolvane-try-node-test /run || fail "cannot mount a /run of the test's own"
ip link set lo up || fail "no loopback"
[ -z "$(ip route show default)" ] || fail "the private network namespace has a default route"
rm -rf "$WORK"
mkdir -p "$WORK/bin"
chmod 755 "$WORK" "$WORK/bin"
ln -s "$CLI" "$WORK/bin/tolvane-cli"
ln -s "$NODE" "$WORK/bin/tolvane-node"
for v in $(compgen -e | grep '^TRY_'); do unset "$v"; done
unset SUDO_UID SUDO_GID SUDO_USER
export PATH="$WORK/bin:$PATH" TRY_NODE=$NODE
PASSED=0
BROKER=

cleanup() {
  local ns
  [ -z "$BROKER" ] || end_pids "$BROKER"
  # What a failed step left: only this test's namespaces are in this /run.
  for ns in $(ip netns list 2>/dev/null | cut -d' ' -f1); do
    # shellcheck disable=SC2046 # one id a word
    end_pids $(ip netns pids "$ns" 2>/dev/null)
    ip netns del "$ns" 2>/dev/null
  done
  if [ "$PASSED" = 1 ]; then rm -rf "$WORK"; else echo "logs are kept in $WORK"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# try ARGS...: scripts/try-node.sh ARGS..., its standard output in OUT, its
# error output in ERR, its status in RC.
try() {
  "$TRY" "$@" >"$WORK/out" 2>"$WORK/err"
  RC=$?
  OUT=$(cat "$WORK/out") ERR=$(cat "$WORK/err")
}
said() { printf 'status %s; standard output:\n%s\nerror output:\n%s' "$RC" "$OUT" "$ERR"; }

# nodes: the ids of the tolvane-node processes that run (a zombie does not).
nodes() { ps -e -o pid=,stat=,comm= | awk '$3 == "tolvane-node" && $2 !~ /^Z/ { print $1 }'; }

# nothing_left WHEN: no namespace, no link but loopback, no tolvane-node, no
# state file.
nothing_left() {
  local left=()
  [ -z "$(ip netns list)" ] || left+=("namespaces: $(ip netns list | tr '\n' ' ')")
  [ "$(ip -o link show | grep -cv ': lo:')" = 0 ] ||
    left+=("links: $(ip -o link show | grep -v ': lo:' | cut -d: -f2 | tr '\n' ' ')")
  [ -z "$(nodes)" ] || left+=("tolvane-node processes: $(nodes | tr '\n' ' ')")
  [ -z "$(find /run -path /run/netns -prune -o -type f -print)" ] ||
    left+=("files: $(find /run -path /run/netns -prune -o -type f -print | tr '\n' ' ')")
  [ ${#left[@]} = 0 ] || fail "$1: left behind: ${left[*]}"
}

# scan_reply ADDR [WHERE...]: a node scan (to ADDR, or by broadcast for "")
# gets the NODE reply from 10.250.1.2 or ADDR; WHERE is a prefix that runs
# tolvane-cli elsewhere (ip netns exec NS).
scan_reply() {
  local to=$1 from=${1:-10.250.1.2} out rc
  shift
  out=$("$@" timeout 20 tolvane-cli scan nodes ${to:+--to "$to"} 2>&1)
  rc=$?
  [ "$rc" = 0 ] && grep -q $'^[0-9/: ]*\t'"$from"$'\t16529\t.*<NODE>' <<<"$out" ||
    fail "scan nodes ${to:+--to $to }${*:+($*)}: expected status 0 and the NODE reply from $from; status $rc: $out"
  REPLY_TEXT=$out
}

# ---- (a) up, a scan, down ----
SUDO_UID=65534 SUDO_GID=65534 try up
[ "$RC" = 0 ] || fail "up: $(said)"
for want in "10.250.1.2" "10.250.1.1" "/run/tolvane-try-node/uecs-node.log" "try-node.sh down"; do
  grep -qF -- "$want" <<<"$OUT" || fail "up: expected it to say $want; $(said)"
done
pids=$(ip netns pids uecs-node)
[ "$(wc -w <<<"$pids")" = 1 ] && [ "$(ps -o uid= -p "$pids" | tr -d ' ')" = 65534 ] &&
  [ "$(ps -o comm= -p "$pids")" = tolvane-node ] ||
  fail "up: expected one tolvane-node in uecs-node, as uid 65534 (who ran sudo); seen: $(ps -o pid,uid,comm -p "${pids:-1}")"
scan_reply 10.250.1.2
grep -q '^RECV .*NODESCAN' /run/tolvane-try-node/uecs-node.log ||
  fail "the log up names holds no RECV of the node scan: $(cat /run/tolvane-try-node/uecs-node.log)"
try status
[ "$RC" = 0 ] && grep -q 'up' <<<"$OUT" || fail "status while up: $(said)"
try down
[ "$RC" = 0 ] || fail "down: $(said)"
nothing_left "after down"
try status
[ "$RC" = 3 ] || fail "status after down: expected status 3; $(said)"
ok "(a) up, a node scan to the node answered, down leaves nothing"

# ---- (b) the refusals ----
# what_is_here: the namespaces (with their inodes), links and state files.
what_is_here() {
  local ns
  for ns in $(ip netns list | cut -d' ' -f1); do echo "netns $ns $(stat -L -c %i "/run/netns/$ns")"; done
  ip -o link show | cut -d: -f2
  find /run -path /run/netns -prune -o -type f -print
}

# Each row: what is made by hand first | the command | what it says (one line
# on standard error, an extended regular expression) | what removes the
# hand-made again. The command exits 1, and makes and removes nothing.
refusals=(
  "ip netns add uecs-node|up|a namespace named uecs-node already exists and was not made by|ip netns del uecs-node"
  "ip netns add uecs-node|down|the namespace uecs-node was not made by try-node.sh|ip netns del uecs-node"
  "ip netns add uecs-pc|up --pc-ns|a namespace named uecs-pc already exists|ip netns del uecs-pc"
  "ip link add uecs-pc type veth peer name handmade0|up|a link named uecs-pc already exists|ip link del uecs-pc"
  "ip link add busy0 type veth peer name busy1 && ip addr add 10.250.1.77/24 dev busy0|up|already uses 10\\.250\\.1\\.0/24|ip link del busy0"
  "ip link add busy0 type veth peer name busy1 && ip addr add 10.250.0.1/16 dev busy0 && ip link set busy0 up|up|already uses 10\\.250\\.1\\.0/24|ip link del busy0"
  "true|up --pc-ns=uecs-node|the two namespaces are both named uecs-node|true"
  "export TRY_NODE_ADDR=10.250.2.2|up|not two addresses of one /24 network|unset TRY_NODE_ADDR"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r before args re after <<<"$row"
  eval "$before" || fail "could not make by hand: $before"
  here=$(what_is_here)
  read -r -a argv <<<"$args"
  try "${argv[@]}"
  [ "$RC" = 1 ] && [ "$(wc -l <<<"$ERR")" = 1 ] && grep -Eq -- "$re" <<<"$ERR" ||
    fail "$args after \"$before\": expected status 1 and one line /$re/; $(said)"
  [ "$(what_is_here)" = "$here" ] ||
    fail "$args after \"$before\" changed what is here: before:
$here
after:
$(what_is_here)"
  eval "$after"
  nothing_left "after $args refused"
done

# A node that does not start: its output said, and all that up made removed.
TRY_NODE_ARGS=--no-such-option try up
[ "$RC" = 1 ] && grep -q 'tolvane-node did not start' <<<"$ERR" && grep -q 'no-such-option' <<<"$ERR" ||
  fail "up with a node that does not start: expected status 1 and its output; $(said)"
nothing_left "after an up whose node did not start"

# Not root, and no sudo to ask: only id on PATH.
mkdir -p "$WORK/nosudo"
ln -sf "$(command -v id)" "$WORK/nosudo/id"
RC=0
OUT=$(setpriv --reuid=65534 --regid=65534 --clear-groups env PATH="$WORK/nosudo" \
  "$BASH" "$TRY" up 2>"$WORK/err") || RC=$?
ERR=$(cat "$WORK/err")
[ "$RC" = 1 ] && [ "$(wc -l <<<"$ERR")" = 1 ] && grep -q 'needs root' <<<"$ERR" ||
  fail "up as a user without sudo: expected status 1 and one line saying it needs root; $(said)"

# Not root, with sudo: it runs itself again through sudo with its arguments
# and variables. The sudo here writes down what it was asked to run; that
# is then run as sudo would (as root, a clean environment, SUDO_UID).
mkdir -p "$WORK/sudo"
printf '#!/bin/sh\nprintf "%%s\\0" "$@" >%s/sudo/args\n' "$WORK" >"$WORK/sudo/sudo"
chmod 755 "$WORK/sudo" "$WORK/sudo/sudo"
chown 65534 "$WORK/sudo"
RC=0
OUT=$(setpriv --reuid=65534 --regid=65534 --clear-groups env PATH="$WORK/sudo:$PATH" \
  TRY_NODE_NS=asked-sudo "TRY_NODE_ARGS=--name by-sudo" DISPLAY=:7 "$TRY" up --pc-ns=asked-pc 2>"$WORK/err") || RC=$?
ERR=$(cat "$WORK/err")
mapfile -d '' asked <"$WORK/sudo/args"
[ "$RC" = 0 ] && grep -q 'asking sudo' <<<"$ERR" && [ "${asked[0]}" = -- ] ||
  fail "up as a user with sudo: expected it to ask sudo; $(said); asked: ${asked[*]}"
env -i PATH="$PATH" SUDO_UID=65534 SUDO_GID=65534 "${asked[@]:1}" >"$WORK/out" 2>&1 ||
  fail "what sudo was asked to run failed: ${asked[*]}: $(cat "$WORK/out")"
scan_reply "" ip netns exec asked-pc
grep -q '<NAME>by-sudo</NAME>' <<<"$REPLY_TEXT" && printf '%s\n' "${asked[@]}" | grep -qx 'DISPLAY=:7' &&
  [ "$(ps -o uid= -p "$(ip netns pids asked-sudo)" | tr -d ' ')" = 65534 ] ||
  fail "through sudo: expected the node named by-sudo in asked-sudo as uid 65534, DISPLAY passed on; asked: ${asked[*]}; reply: $REPLY_TEXT"
TRY_NODE_NS=asked-sudo try down
[ "$RC" = 0 ] || fail "down after up through sudo: $(said)"
nothing_left "after down of an up through sudo"

try up
[ "$RC" = 0 ] || fail "up: $(said)"
try up
[ "$RC" = 0 ] && grep -q 'already up' <<<"$OUT" && [ "$(nodes | wc -l)" = 1 ] ||
  fail "a second up: expected \"already up\", status 0, one node; $(said); nodes: $(nodes)"
# The node ended behind its back (a crash, a kill): only partly up; up says
# so, down removes the rest.
end_pids "$(nodes)"
try status
[ "$RC" = 3 ] && grep -q 'only partly up' <<<"$OUT" || fail "status with the node gone: expected 3, partly up; $(said)"
try up
[ "$RC" = 1 ] && grep -q 'only partly there' <<<"$ERR" || fail "up with the node gone: expected status 1; $(said)"
try down
[ "$RC" = 0 ] || fail "down with the node gone: $(said)"
nothing_left "after down of an up whose node had ended"

try up
[ "$RC" = 0 ] || fail "up: $(said)"
# The namespace replaced behind its back: down stops its node and forgets
# it, but leaves the new namespace alone.
ip netns del uecs-node
ip netns add uecs-node
inode=$(stat -L -c %i /run/netns/uecs-node)
try down
[ "$RC" = 1 ] && grep -q 'no longer the one' <<<"$ERR" ||
  fail "down after the namespace was replaced: expected status 1, saying so; $(said)"
[ "$(stat -L -c %i /run/netns/uecs-node 2>/dev/null)" = "$inode" ] ||
  fail "down deleted a namespace it did not make"
ip netns del uecs-node
nothing_left "after down of a replaced namespace"
ok "(b) up and down refuse what is not their own, a user asks sudo, and a second up is already up"

# ---- (c) names, addresses and arguments by variables ----
vars=(TRY_NODE_NS=greenhouse-7 TRY_PC_LINK=gh7-pc TRY_NODE_LINK=gh7-node TRY_PC_ADDR=10.77.0.5
  TRY_NODE_ADDR=10.77.0.6 TRY_PREFIX=30 TRY_STATE_DIR=/run/gh7
  "TRY_NODE_ARGS=--name house-7 --ccm InAirTemp:1:1:1:29:A-1S:21.5:C:1")
export "${vars[@]}"
try up
[ "$RC" = 0 ] || fail "up with variables: $(said)"
ip -o addr show dev gh7-pc | grep -q 'inet 10\.77\.0\.5/30' &&
  ip -n greenhouse-7 -o addr show dev gh7-node | grep -q 'inet 10\.77\.0\.6/30' ||
  fail "expected 10.77.0.5/30 on gh7-pc and 10.77.0.6/30 on gh7-node in greenhouse-7: $(ip -o addr; ip -n greenhouse-7 -o addr)"
scan_reply 10.77.0.6
grep -q '<NAME>house-7</NAME>' <<<"$REPLY_TEXT" || fail "the node did not get TRY_NODE_ARGS: $REPLY_TEXT"
[ -f /run/gh7/greenhouse-7.log ] || fail "no log in TRY_STATE_DIR: $(find /run -type f)"
TRY_NODE_NS=uecs-node TRY_STATE_DIR=/run/tolvane-try-node try down
[ "$RC" = 0 ] && ip netns list | grep -q greenhouse-7 ||
  fail "down of the default names while greenhouse-7 is up: expected status 0 and greenhouse-7 kept; $(said)"
try down
[ "$RC" = 0 ] || fail "down with variables: $(said)"
unset "${vars[@]%%=*}"
nothing_left "after down with variables"
ok "(c) other names, addresses, node arguments and state folder by variables"

# ---- (d) the machine's side in a namespace of its own ----
try up --pc-ns
[ "$RC" = 0 ] || fail "up --pc-ns: $(said)"
! ip link show uecs-pc >/dev/null 2>&1 || fail "up --pc-ns left uecs-pc in the machine's own namespace"
grep -q 'try-node.sh run' <<<"$OUT" || fail "up --pc-ns: expected it to say how to start a program there; $(said)"
scan_reply "" ip netns exec uecs-pc
out=$(SUDO_UID=65534 SUDO_GID=65534 "$TRY" run sh -c 'id -u; tolvane-cli scan nodes' 2>&1)
[ "$(head -n1 <<<"$out")" = 65534 ] && grep -q $'\t10.250.1.2\t16529\t.*<NODE>' <<<"$out" ||
  fail "run: expected the command as uid 65534 in uecs-pc, its broadcast scan answered: $out"
try down
[ "$RC" = 0 ] || fail "down after up --pc-ns: $(said)"
nothing_left "after down of up --pc-ns"
ok "(d) from the machine's side in a namespace of its own, a broadcast node scan reaches the node"

# ---- (e) the documentation's rows ----
start_broker() {
  [ -z "$BROKER" ] || return 0
  printf 'user %s\nlistener 1883 127.0.0.1\nallow_anonymous true\nlog_dest stderr\n' "$(id -un)" \
    >"$WORK/mosquitto.conf"
  mosquitto -c "$WORK/mosquitto.conf" >"$WORK/mosquitto.log" 2>&1 &
  BROKER=$!
  wait_until 10 "the broker to listen" sh -c "ss -Hltn 'sport = :1883' | grep -q ." ||
    fail "mosquitto did not start: $(cat "$WORK/mosquitto.log")"
}

# run_row TABLE FILE HEADING RUNNER [SECONDS]: the row's blocks as one bash -e
# shell; 0 when they passed, else 1 with the blocks and their output said.
run_row() {
  local table=$1 file=$2 heading=$3 runner=$4 seconds=${5:-$DOC_SECONDS} blocks rc=0
  blocks=$(doc_row_blocks "$table" "$SRC" "$file" "$heading")
  ROW_SAID=
  if [ "$runner" = try-node ] && grep -Eq 'try-node\.sh +(up|down)' <<<"$blocks"; then
    ROW_SAID="$file \"$heading\": its blocks run try-node.sh up or down; mark the row try-node-own"
    return 1
  fi
  if [ "$runner" = try-node ]; then
    try up
    [ "$RC" = 0 ] || fail "up for $file \"$heading\": $(said)"
  fi
  # timeout(1) makes a process group of its own: what the blocks leave
  # running in it is found, and ended, afterwards.
  (cd "$SRC" && exec timeout -k 5 "$seconds" bash -e -c "sudo=
$blocks") </dev/null >"$WORK/row.out" 2>&1 &
  local group=$! left
  wait "$group" || rc=$?
  left=$(ps -e -o pgid=,stat=,args= | awk -v g="$group" '$1 == g && $2 !~ /^Z/ { $1 = $2 = ""; print }')
  kill -KILL -- "-$group" 2>/dev/null
  if [ "$runner" = try-node ]; then
    try down
    [ "$RC" = 0 ] || fail "down after $file \"$heading\": $(said)"
  fi
  [ "$rc" = 0 ] && [ -z "$left" ] && return 0
  local why="exited with status $rc"
  [ "$rc" != 124 ] || why="did not end within $seconds s"
  [ "$rc" != 0 ] || why="left running:$left"
  ROW_SAID="$file \"$heading\" ($runner): its commands $why.
---- the commands:
$(sed 's/^/  /' <<<"$blocks")
---- their output:
$(sed 's/^/  /' "$WORK/row.out")"
  return 1
}

ran=0 skipped=()
for table in "${TABLES[@]}"; do
  while IFS=$'\t' read -r file heading runner; do
    case $runner in try-node | try-node-own) ;; *) continue ;; esac
    if grep -Eqi 'mosquitto|mqtt' <<<"$(doc_row_blocks "$table" "$SRC" "$file" "$heading")"; then
      if ! command -v mosquitto >/dev/null || ! command -v mosquitto_sub >/dev/null; then
        skipped+=("$file \"$heading\" (no mosquitto or mosquitto_sub: Debian packages mosquitto, mosquitto-clients)")
        continue
      fi
      start_broker
    fi
    run_row "$table" "$file" "$heading" "$runner" || fail "$ROW_SAID"
    nothing_left "after $file \"$heading\""
    ran=$((ran + 1))
  done < <(doc_table_rows "$table")
done
for row in "${skipped[@]}"; do echo "SKIPPED row: $row"; done
ok "(e) $ran rows of the tables' commands ran and passed"

# The runner's own failures, on the fixture's "not run" rows.
fixture=$SRC/tests/docs/fixture.tsv
! run_row "$fixture" tests/docs/fixture.md "## A block that fails" try-node &&
  grep -q 'exited with status 1' <<<"$ROW_SAID" && grep -q '^  false$' <<<"$ROW_SAID" &&
  grep -q '^  before the failure$' <<<"$ROW_SAID" && ! grep -q '^  not reached$' <<<"$ROW_SAID" ||
  fail "a failing block: expected its status, commands and output up to the failure; seen: $ROW_SAID"
! run_row "$fixture" tests/docs/fixture.md "## A block that does not end" try-node-own 2 &&
  grep -q 'did not end within 2 s' <<<"$ROW_SAID" ||
  fail "a block that does not end: expected the time bound said; seen: $ROW_SAID"
! run_row "$fixture" tests/docs/fixture.md "## A block that leaves a program running" try-node-own &&
  grep -q 'left running:.*sleep 300' <<<"$ROW_SAID" ||
  fail "a block that leaves a program running: expected it named; seen: $ROW_SAID"
[ -z "$(ps -e -o args= | grep -x 'sleep 300')" ] || fail "the program a block left running was not ended"
! run_row "$fixture" tests/docs/fixture.md "## Up where the test's node is up" try-node &&
  grep -q 'mark the row try-node-own' <<<"$ROW_SAID" ||
  fail "a try-node row that runs up: expected to be told to mark it try-node-own; seen: $ROW_SAID"
nothing_left "after the runner's failures"
ok "(e) a failing block, one that does not end, one that leaves a program running and an up in a try-node row are reported"
PASSED=1
