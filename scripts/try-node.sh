#!/usr/bin/env bash
# Makes a simulated UECS node reachable from this machine, and takes it down
# again: tolvane-node in a network namespace of its own, joined to the machine
# by a virtual cable (a veth pair). See --help.
#   scripts/try-node.sh up [--pc-ns[=NAME]] | down | status | run COMMAND... | --help
#
# What it made is written down in a state file (TRY_STATE_DIR/NODE_NS.state):
# the namespaces with their inode numbers, the cable's ends with the machine
# side's interface index, and the node's process id with its start time. It
# only ever deletes what that record names and what still is what it
# recorded, so a namespace or link of someone else's is never touched.
set -uo pipefail

me=try-node.sh
here=${BASH_SOURCE[0]}
[[ "$here" == */* ]] || here=./$here
src=$(cd "${here%/*}/.." && pwd)
script=$src/scripts/try-node.sh

NODE_NS=${TRY_NODE_NS:-uecs-node}
PC_NS=${TRY_PC_NS:-}
PC_LINK=${TRY_PC_LINK:-uecs-pc}
NODE_LINK=${TRY_NODE_LINK:-uecs-node0}
PC_ADDR=${TRY_PC_ADDR:-10.250.1.1}
NODE_ADDR=${TRY_NODE_ADDR:-10.250.1.2}
PREFIX=${TRY_PREFIX:-24}
NODE_ARGS=${TRY_NODE_ARGS:---ccm InAirTemp:1:1:1:29:A-1S:23.0:C:1 --ccm InAirHumid:1:1:1:29:A-10S:60:%}
STATE_DIR=${TRY_STATE_DIR:-/run/tolvane-try-node}

usage() {
  cat <<EOF
Usage: scripts/try-node.sh up [--pc-ns[=NAME]]
       scripts/try-node.sh down | status
       scripts/try-node.sh run COMMAND [ARG]...
       scripts/try-node.sh --help

up      makes the network namespace $NODE_NS and a virtual cable to it:
        $PC_LINK ($PC_ADDR/$PREFIX) on this machine's side, $NODE_LINK
        ($NODE_ADDR/$PREFIX) in the namespace, with a route there that sends
        the node's broadcasts down the cable and no default route; then starts
        tolvane-node in it, in the background, as you (not as root), its
        output in $STATE_DIR/$NODE_NS.log.
        tolvane-node is build/tools/node/tolvane-node of this source folder,
        else the one on PATH.
        --pc-ns gives this machine's side a namespace of its own too (NAME,
        default uecs-pc): the cable's end, its address and a broadcast route
        go in there, so that broadcasts from a program started there (with
        "run") reach the node and nothing else.
        Says "already up" when it is. Refuses (status 1) a namespace or link
        name that already exists, and addresses this machine already uses.
down    stops the node and deletes what up made; leaves no namespace, link,
        process or state file. Refuses (status 1) to delete a namespace it
        has no record of making.
status  what is up; status 0 when up, 3 when not.
run     runs COMMAND as you in the namespace of this machine's side (up
        --pc-ns), or on this machine without one, with DISPLAY, XAUTHORITY,
        WAYLAND_DISPLAY and XDG_RUNTIME_DIR passed on, e.g.
          scripts/try-node.sh run tolvane-cli scan nodes
          scripts/try-node.sh run build/src/app/tolvane

up, down and run need root. Run as another user, the script runs itself again
with sudo (which asks for your password); without sudo it says so and stops.
It installs iproute2 (apt-get) when the ip command is missing.

The variables (default in brackets); down, status and run read the rest from
the state file and need only TRY_NODE_NS (and TRY_STATE_DIR) as up had them:
  TRY_NODE_NS    the node's namespace [uecs-node]
  TRY_PC_NS      this machine's side in a namespace of this name, as --pc-ns []
  TRY_PC_LINK    the cable's end on this machine's side [uecs-pc]
  TRY_NODE_LINK  the cable's end in the node's namespace [uecs-node0]
  TRY_PC_ADDR    this machine's side's address [10.250.1.1]
  TRY_NODE_ADDR  the node's address [10.250.1.2]
  TRY_PREFIX     the prefix length of both [24]
  TRY_NODE_ARGS  tolvane-node's arguments, split at spaces
                 [--ccm InAirTemp:1:1:1:29:A-1S:23.0:C:1 --ccm InAirHumid:1:1:1:29:A-10S:60:%]
  TRY_NODE       the tolvane-node program [build/tools/node/tolvane-node, else PATH]
  TRY_STATE_DIR  where the state file and the node's log go [/run/tolvane-try-node]
EOF
}

say() { printf '%s\n' "$*"; }
die() {
  printf '%s: %s\n' "$me" "$*" >&2
  exit 1
}

# ---- root ----

# need_root ARGS...: runs this script again with sudo when not root, passing
# on the variables above and the display's (sudo clears the environment).
need_root() {
  [ "$(id -u)" = 0 ] && return 0
  command -v sudo >/dev/null ||
    die "needs root: run it as root (there is no sudo here to ask)"
  local pass=() v xauth=${XAUTHORITY:-}
  for v in TRY_NODE_NS TRY_PC_NS TRY_PC_LINK TRY_NODE_LINK TRY_PC_ADDR TRY_NODE_ADDR TRY_PREFIX \
    TRY_NODE_ARGS TRY_NODE TRY_STATE_DIR DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR; do
    [ -z "${!v+x}" ] || pass+=("$v=${!v}")
  done
  if [ -z "$xauth" ] && [ -n "${DISPLAY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
    xauth=$HOME/.Xauthority
  fi
  [ -z "$xauth" ] || pass+=("XAUTHORITY=$xauth")
  # "run" finds the command on the user's PATH, not on sudo's.
  pass+=("TRY_USER_PATH=$PATH")
  # A tolvane-node found on the user's PATH is found before sudo's PATH.
  if [ -z "${TRY_NODE:-}" ] && [ ! -x "$src/build/tools/node/tolvane-node" ] &&
    command -v tolvane-node >/dev/null; then
    pass+=("TRY_NODE=$(command -v tolvane-node)")
  fi
  echo "$me: needs root; asking sudo" >&2
  exec sudo -- env "${pass[@]}" bash "$script" "$@"
}

# The user the node and "run" run as: the one who ran sudo, else the caller.
user_ids() {
  if [ "$(id -u)" = 0 ] && [ -n "${SUDO_UID:-}" ]; then
    RUN_UID=$SUDO_UID RUN_GID=${SUDO_GID:-$SUDO_UID}
  else
    RUN_UID=$(id -u) RUN_GID=$(id -g)
  fi
}

need_ip() {
  command -v ip >/dev/null && return 0
  echo "$me: installing iproute2 (apt-get)" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y iproute2 >&2 ||
    { apt-get update >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y iproute2 >&2; } ||
    die "could not install iproute2"
}

# ---- the record ----

state_file() { printf '%s/%s.state' "$STATE_DIR" "$NODE_NS"; }
log_file() { printf '%s/%s.log' "$STATE_DIR" "$NODE_NS"; }

declare -A REC=()
# read_record: REC from the state file; 1 when there is none.
read_record() {
  local key value
  REC=()
  [ -f "$(state_file)" ] || return 1
  while IFS='=' read -r key value; do
    [ -n "$key" ] && REC[$key]=$value
  done <"$(state_file)"
  return 0
}
# record KEY=VALUE...: adds to the state file (made first when missing).
record() {
  mkdir -p "$STATE_DIR" && chmod 755 "$STATE_DIR" || die "cannot make $STATE_DIR"
  printf '%s\n' "$@" >>"$(state_file)" || die "cannot write $(state_file)"
}

ns_inode() { stat -L -c %i "/run/netns/$1" 2>/dev/null; }
ns_exists() { [ -e "/run/netns/$1" ]; }
# ns_ours KEY: the recorded namespace (REC[KEY]) still is the one made.
ns_ours() {
  [ -n "${REC[$1]:-}" ] && [ "$(ns_inode "${REC[$1]}")" = "${REC[$1_inode]:-x}" ]
}
# proc_start PID: the process's start time (to tell a recorded process from a
# later one with the same id).
proc_start() {
  local stat f
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  read -r -a f <<<"$stat"
  echo "${f[19]}"
}
node_alive() {
  [ -n "${REC[node_pid]:-}" ] && [ "$(proc_start "${REC[node_pid]}")" = "${REC[node_start]:-x}" ]
}
# in_pc COMMAND...: in the namespace of the machine's side (recorded or
# about to be made), or on the machine itself.
in_pc() {
  if [ -n "$PC_NS" ]; then ip netns exec "$PC_NS" "$@"; else "$@"; fi
}
link_index() {
  local ns=$1 link=$2
  if [ -n "$ns" ]; then
    ip -n "$ns" -o link show dev "$link" 2>/dev/null
  else
    ip -o link show dev "$link" 2>/dev/null
  fi | sed -n 's/^\([0-9]*\):.*/\1/p'
}

# ---- checks of the names and addresses ----

addr_num() {
  local a b c d
  IFS=. read -r a b c d <<<"$1"
  echo $(((a << 24) | (b << 16) | (c << 8) | d))
}
check_settings() {
  local name addr
  for name in "$NODE_NS" "$PC_NS"; do
    [ -z "$name" ] || [[ "$name" =~ ^[A-Za-z0-9_.-]{1,64}$ && "$name" != . && "$name" != .. ]] ||
      die "not a namespace name: \"$name\" (letters, digits, _ . -)"
  done
  for name in "$PC_LINK" "$NODE_LINK"; do
    [[ "$name" =~ ^[A-Za-z0-9_.-]{1,15}$ ]] || die "not a link name: \"$name\" (up to 15 of letters, digits, _ . -)"
  done
  [ "$PC_LINK" != "$NODE_LINK" ] || die "TRY_PC_LINK and TRY_NODE_LINK are both $PC_LINK"
  [ -z "$PC_NS" ] || [ "$PC_NS" != "$NODE_NS" ] || die "the two namespaces are both named $PC_NS"
  for addr in "$PC_ADDR" "$NODE_ADDR"; do
    [[ "$addr" =~ ^(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])(\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])){3}$ ]] ||
      die "not an IPv4 address: \"$addr\""
  done
  [[ "$PREFIX" =~ ^[0-9]+$ ]] && [ "$PREFIX" -ge 8 ] && [ "$PREFIX" -le 30 ] ||
    die "TRY_PREFIX must be 8 to 30, not \"$PREFIX\""
  local mask=$(((0xffffffff << (32 - PREFIX)) & 0xffffffff)) pc node
  pc=$(addr_num "$PC_ADDR") node=$(addr_num "$NODE_ADDR")
  [ $((pc & mask)) = $((node & mask)) ] && [ "$pc" != "$node" ] ||
    die "$PC_ADDR and $NODE_ADDR are not two addresses of one /$PREFIX network"
  local host=$((~mask & 0xffffffff))
  for addr in "$pc" "$node"; do
    [ $((addr & host)) != 0 ] && [ $((addr & host)) != "$host" ] ||
      die "$PC_ADDR or $NODE_ADDR is the network's or its broadcast address"
  done
  NET=$(((pc & mask) >> 24)).$((((pc & mask) >> 16) & 255)).$((((pc & mask) >> 8) & 255)).$(((pc & mask) & 255))/$PREFIX
}

# ---- up ----

find_node() {
  if [ -n "${TRY_NODE:-}" ]; then
    NODE=$TRY_NODE
  elif [ -x "$src/build/tools/node/tolvane-node" ]; then
    NODE=$src/build/tools/node/tolvane-node
  else
    NODE=$(command -v tolvane-node) ||
      die "no tolvane-node: build it first (./run.sh builds build/tools/node/tolvane-node)"
  fi
  [ -x "$NODE" ] || die "$NODE is not a program"
  NODE=$(realpath "$NODE")
}

# A half-made up is taken down again before the script exits.
undo_up() {
  echo "$me: up failed; taking down what it made" >&2
  teardown >/dev/null 2>&1
}

cmd_up() {
  local args=("$@")
  while [ $# -gt 0 ]; do
    case $1 in
      --pc-ns) PC_NS=${TRY_PC_NS:-uecs-pc} ;;
      --pc-ns=*) PC_NS=${1#--pc-ns=} ;;
      *) die "up: unknown option $1 (see --help)" ;;
    esac
    shift
  done
  need_root up "${args[@]}"
  need_ip
  check_settings
  if read_record; then
    if ns_ours node_ns && node_alive && { [ -z "${REC[pc_ns]:-}" ] || ns_ours pc_ns; }; then
      say "$me: already up"
      show_up
      return 0
    fi
    die "an earlier up of $NODE_NS is only partly there (see: $me status); run $me down first"
  fi
  local ns
  for ns in "$NODE_NS" $PC_NS; do
    ! ns_exists "$ns" ||
      die "a namespace named $ns already exists and was not made by $me; remove it or choose another name (TRY_NODE_NS, --pc-ns=NAME)"
  done
  if [ -z "$PC_NS" ]; then
    ! ip link show dev "$PC_LINK" >/dev/null 2>&1 ||
      die "a link named $PC_LINK already exists here and was not made by $me; choose another name (TRY_PC_LINK)"
    local used
    used=$({
      ip -4 -o addr show to "$NET"
      ip -4 route show to root "$NET"
      ip -4 route show to match "$NET" | grep -v '^default'
    } 2>/dev/null | head -n1)
    [ -z "$used" ] ||
      die "this machine already uses $NET ($used); choose other addresses (TRY_PC_ADDR, TRY_NODE_ADDR, TRY_PREFIX)"
  fi
  find_node
  user_ids
  read -r -a node_args <<<"$NODE_ARGS"

  trap undo_up EXIT
  ip netns add "$NODE_NS" || die "cannot make the namespace $NODE_NS"
  record "node_ns=$NODE_NS" "node_ns_inode=$(ns_inode "$NODE_NS")" "pc_link=$PC_LINK" \
    "node_link=$NODE_LINK" "pc_addr=$PC_ADDR" "node_addr=$NODE_ADDR" "prefix=$PREFIX" \
    "run_uid=$RUN_UID" "run_gid=$RUN_GID" "log=$(log_file)"
  if [ -n "$PC_NS" ]; then
    ip netns add "$PC_NS" || die "cannot make the namespace $PC_NS"
    record "pc_ns=$PC_NS" "pc_ns_inode=$(ns_inode "$PC_NS")"
    ip link add "$PC_LINK" netns "$PC_NS" type veth peer name "$NODE_LINK" netns "$NODE_NS" ||
      die "cannot make the cable (veth pair)"
  else
    ip link add "$PC_LINK" type veth peer name "$NODE_LINK" netns "$NODE_NS" ||
      die "cannot make the cable (veth pair)"
  fi
  record "pc_link_index=$(link_index "$PC_NS" "$PC_LINK")"
  if [ -n "$PC_NS" ]; then
    ip -n "$PC_NS" link set lo up &&
      ip -n "$PC_NS" addr add "$PC_ADDR/$PREFIX" dev "$PC_LINK" &&
      ip -n "$PC_NS" link set "$PC_LINK" up &&
      ip -n "$PC_NS" route add 255.255.255.255/32 dev "$PC_LINK" ||
      die "cannot set up $PC_LINK in $PC_NS"
  else
    ip addr add "$PC_ADDR/$PREFIX" dev "$PC_LINK" && ip link set "$PC_LINK" up ||
      die "cannot set up $PC_LINK"
  fi
  ip -n "$NODE_NS" link set lo up &&
    ip -n "$NODE_NS" addr add "$NODE_ADDR/$PREFIX" dev "$NODE_LINK" &&
    ip -n "$NODE_NS" link set "$NODE_LINK" up &&
    ip -n "$NODE_NS" route add 255.255.255.255/32 dev "$NODE_LINK" ||
    die "cannot set up $NODE_LINK in $NODE_NS"
  # The cable carries a moment later (carrier on both ends); the node takes
  # its address from the interface that is up.
  for _ in $(seq 50); do
    [[ $(ip -n "$NODE_NS" -o link show dev "$NODE_LINK") == *"state UP"* ]] && break
    sleep 0.1
  done

  : >"$(log_file)" && chmod 644 "$(log_file)" || die "cannot write $(log_file)"
  # A session of its own: a Ctrl+C in this terminal later does not reach it.
  setsid ip netns exec "$NODE_NS" setpriv --reuid="$RUN_UID" --regid="$RUN_GID" --init-groups -- \
    "$NODE" "${node_args[@]}" </dev/null >>"$(log_file)" 2>&1 &
  local pid=$! start=
  for _ in $(seq 100); do
    grep -q '^START ' "$(log_file)" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  start=$(proc_start "$pid")
  if ! grep -q '^START ' "$(log_file)" || [ -z "$start" ]; then
    sed 's/^/  /' "$(log_file)" >&2
    die "tolvane-node did not start ($NODE ${node_args[*]}); its output is above"
  fi
  record "node_pid=$pid" "node_start=$start" "node=$NODE" "node_args=$NODE_ARGS"
  trap - EXIT
  read_record
  say "$me: up"
  show_up
}

# show_up: what is up (REC), and what to try.
show_up() {
  local sudo="" pcns=${REC[pc_ns]:-} user cli=tolvane-cli
  command -v tolvane-cli >/dev/null || [ ! -x "$src/build/tools/cli/tolvane-cli" ] ||
    cli=build/tools/cli/tolvane-cli
  [ -z "${SUDO_UID:-}" ] || sudo="sudo "
  user=$(id -nu "${REC[run_uid]}" 2>/dev/null || echo "uid ${REC[run_uid]}")
  say "  namespace ${REC[node_ns]}: tolvane-node at ${REC[node_addr]} (process ${REC[node_pid]}, as $user)"
  say "    $(basename "${REC[node]}") ${REC[node_args]}"
  say "  its log (every datagram it receives and sends): ${REC[log]}"
  if [ -n "$pcns" ]; then
    say "  the cable: ${REC[pc_link]} ${REC[pc_addr]}/${REC[prefix]} in namespace $pcns (this machine's side)" \
      "-- ${REC[node_link]} ${REC[node_addr]}/${REC[prefix]} in ${REC[node_ns]}"
    say "  broadcasts from a program in $pcns reach the node and nothing else"
    say "Start a program there as $user:"
    say "  scripts/try-node.sh run $cli scan nodes"
    say "  scripts/try-node.sh run build/src/app/tolvane"
    say "  (or: ${sudo}ip netns exec $pcns setpriv --reuid=${REC[run_uid]} --regid=${REC[run_gid]} --init-groups COMMAND)"
  else
    say "  the cable: ${REC[pc_link]} ${REC[pc_addr]}/${REC[prefix]} on this machine" \
      "-- ${REC[node_link]} ${REC[node_addr]}/${REC[prefix]} in ${REC[node_ns]}"
    say "What to try (the node's address, not broadcasts: those go to your real network):"
    say "  $cli scan nodes --to ${REC[node_addr]}"
    say "  tail -f ${REC[log]}"
    say "  ./run.sh, then IP指定 ${REC[node_addr]} under 送信先"
  fi
  say "When you are done: scripts/try-node.sh down"
}

# ---- down ----

# teardown: ends the recorded node and deletes the recorded namespaces and
# link where they still are the ones made, then the record. 1 when a
# namespace of that name is there but no longer the one made (left alone).
teardown() {
  local rc=0 pid key
  read_record || return 0
  if node_alive; then
    pid=${REC[node_pid]}
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 30); do
      [ "$(proc_start "$pid")" = "${REC[node_start]}" ] || break
      sleep 0.1
    done
    [ "$(proc_start "$pid")" != "${REC[node_start]}" ] || kill -KILL "$pid" 2>/dev/null
  fi
  # The machine's end of the cable, when it is on the machine itself and
  # still the one made (deleting the node's namespace takes both ends).
  if [ -z "${REC[pc_ns]:-}" ] && [ -n "${REC[pc_link_index]:-}" ] &&
    [ "$(link_index "" "${REC[pc_link]}")" = "${REC[pc_link_index]}" ]; then
    ip link del dev "${REC[pc_link]}" 2>/dev/null
  fi
  for key in node_ns pc_ns; do
    [ -n "${REC[$key]:-}" ] || continue
    if ns_ours "$key"; then
      ip netns del "${REC[$key]}" || rc=1
    elif ns_exists "${REC[$key]}"; then
      echo "$me: the namespace ${REC[$key]} is no longer the one $me made; left alone" >&2
      rc=1
    fi
  done
  rm -f "$(state_file)" "${REC[log]:-$(log_file)}"
  rmdir "$STATE_DIR" 2>/dev/null
  return "$rc"
}

cmd_down() {
  [ $# = 0 ] || die "down takes no arguments (TRY_NODE_NS names what to take down)"
  need_root down
  need_ip
  if ! read_record; then
    if ns_exists "$NODE_NS"; then
      die "the namespace $NODE_NS was not made by $me (no record in $STATE_DIR); not touching it"
    fi
    local others
    others=$(cd "$STATE_DIR" 2>/dev/null && ls -- *.state 2>/dev/null | sed 's/\.state$//' | tr '\n' ' ')
    say "$me: $NODE_NS is not up; nothing to take down${others:+ (up now: ${others% }; TRY_NODE_NS names it)}"
    return 0
  fi
  teardown || exit 1
  say "$me: down; ${REC[node_ns]}${REC[pc_ns]:+ and ${REC[pc_ns]}} and the cable removed, the node stopped"
}

# ---- status, run ----

cmd_status() {
  if ! read_record; then
    say "$me: $NODE_NS is not up"
    return 3
  fi
  local bad=()
  ns_ours node_ns || bad+=("namespace ${REC[node_ns]} gone or replaced")
  [ -z "${REC[pc_ns]:-}" ] || ns_ours pc_ns || bad+=("namespace ${REC[pc_ns]} gone or replaced")
  node_alive || bad+=("tolvane-node (process ${REC[node_pid]:-none}) not running")
  if [ ${#bad[@]} != 0 ]; then
    say "$me: $NODE_NS is only partly up: $(printf '%s; ' "${bad[@]}")run $me down"
    return 3
  fi
  say "$me: up"
  show_up
}

cmd_run() {
  [ $# -gt 0 ] || die "run needs a command (see --help)"
  read_record || die "$NODE_NS is not up (scripts/try-node.sh up first)"
  need_root run "$@"
  user_ids
  local env=() v
  for v in DISPLAY XAUTHORITY WAYLAND_DISPLAY XDG_RUNTIME_DIR; do
    [ -z "${!v:-}" ] || env+=("$v=${!v}")
  done
  # The user's own home and PATH (sudo gives root's).
  local home
  home=$(getent passwd "$RUN_UID" | cut -d: -f6)
  [ -z "$home" ] || env+=("HOME=$home")
  [ -z "${TRY_USER_PATH:-}" ] || env+=("PATH=$TRY_USER_PATH")
  local drop=(setpriv --reuid="$RUN_UID" --regid="$RUN_GID" --init-groups -- env "${env[@]}")
  if [ -n "${REC[pc_ns]:-}" ]; then
    ns_ours pc_ns || die "the namespace ${REC[pc_ns]} is no longer the one $me made"
    exec ip netns exec "${REC[pc_ns]}" "${drop[@]}" "$@"
  fi
  exec "${drop[@]}" "$@"
}

[[ "$NODE_NS" =~ ^[A-Za-z0-9_.-]{1,64}$ && "$NODE_NS" != . && "$NODE_NS" != .. ]] ||
  die "not a namespace name: \"$NODE_NS\" (letters, digits, _ . -)"

case ${1:-} in
  up | down | status | run)
    cmd=$1
    shift
    "cmd_$cmd" "$@"
    ;;
  -h | --help | help) usage ;;
  *)
    echo "Usage: scripts/try-node.sh up [--pc-ns[=NAME]] | down | status | run COMMAND... | --help" >&2
    exit 2
    ;;
esac
