# shellcheck shell=bash
# The helpers the test scripts share (sourced): how a script reports a step,
# a failure or a skip, waits for a condition, ends what it started, starts an
# X server of its own and a tolvane-node in the node's namespace. A script's
# own library sources this first and then adds only what is its own.
#   NAME       when set, names the test in its FAIL and SKIPPED lines
#   on_fail    when the script defines it, fail runs it before exiting (a
#              screenshot, say)
#   SKIP_NOTE  when set, said under the reason a test was skipped
[ -z "${TOLVANE_COMMON_SH:-}" ] || return 0
TOLVANE_COMMON_SH=1

# ---- reporting ----

ok() { echo "ok: $*"; }

fail() {
  echo "FAIL${NAME:+ ($NAME)}: $*"
  if declare -F on_fail >/dev/null; then on_fail; fi
  exit 1
}

# skip REASON...: ends the test as skipped (CTest's SKIP_RETURN_CODE 77),
# saying why.
skip() {
  echo "********************************************************************"
  echo "SKIPPED${NAME:+ ($NAME)}: $*"
  [ -z "${SKIP_NOTE:-}" ] || printf '%s\n' "$SKIP_NOTE"
  echo "********************************************************************"
  exit 77
}

# need TOOL:PACKAGE...: skips, naming the Debian packages, unless every TOOL is
# on PATH.
need() {
  local missing=() tool
  for tool; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (Debian package ${tool#*:})")
  done
  [ ${#missing[@]} -eq 0 ] || skip "missing: ${missing[*]}"
}

# ---- waiting ----

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; 1 when
# SECONDS pass first (a safety bound, not a measured time).
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  while ! "$@" 2>/dev/null; do
    if [ "$SECONDS" -ge "$end" ]; then
      echo "(gave up waiting for $what after ${seconds} s)"
      return 1
    fi
    sleep 0.1
  done
}

# ---- processes ----

# end_pids PID...: SIGTERM to each, then SIGKILL for what is still there 3 s
# later. Only processes this script started, each by its own id.
end_pids() {
  local pid
  for pid in "$@"; do
    kill -TERM "$pid" 2>/dev/null
  done
  for pid in "$@"; do
    for _ in $(seq 30); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
  done
  return 0
}

# start_xvfb FOLDER SCREEN: an Xvfb of the script's own (no TCP, -noreset)
# on a free display, e.g. start_xvfb "$work" 1280x1024x24; its number in
# FOLDER/display, its output in FOLDER/xvfb.log, its process id in XVFB_PID,
# DISPLAY exported; 1 when it does not start within 30 s. Inside a private
# network namespace (TOLVANE_ISOLATED) it listens on its abstract socket
# only, which belongs to the namespace: in there every display number looks
# free, and a socket file in /tmp/.X11-unix would replace the one of a
# server of the same number outside, cutting that server off from its
# clients for good. -noreset: a server that resets when its last client
# leaves refuses connections for a moment (each program and xdotool is such
# a client).
start_xvfb() {
  local folder=$1 screen=$2 listen=()
  [ -z "${TOLVANE_ISOLATED:-}" ] || listen=(-nolisten unix)
  : >"$folder/display"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp "${listen[@]}" -noreset \
    3>"$folder/display" >"$folder/xvfb.log" 2>&1 &
  XVFB_PID=$!
  wait_until 30 "Xvfb to start" test -s "$folder/display" || return 1
  DISPLAY=":$(head -n1 "$folder/display")"
  export DISPLAY
}

# ---- the simulated node ----

# start_node NAME ARGS...: tolvane-node ($TOLVANE_NODE) in the node's
# namespace (NS_B); its stdout (RECV/SEND/TAKE lines) goes to $WORK/NAME.out,
# its process id to PIDS[NAME]. It ends by itself after NODE_SECONDS (150)
# whatever becomes of the script.
start_node() {
  local name=$1
  shift
  ip netns exec "$NS_B" "$TOLVANE_NODE" --duration "${NODE_SECONDS:-150}" "$@" \
    >"$WORK/$name.out" 2>"$WORK/$name.err" &
  PIDS[$name]=$!
  wait_until 10 "$name to start" grep -q '^START ' "$WORK/$name.out" ||
    fail "$name: expected a START line; stdout: $(cat "$WORK/$name.out") stderr: $(cat "$WORK/$name.err")"
}

# node_sent NAME REGEX: the text of the node's first SEND line matching the
# extended REGEX (as the node logs it: printable ASCII as is).
node_sent() {
  grep -E -- "^SEND .*$2" "$WORK/$1.out" | head -n1 | sed -E 's/^SEND .* len [0-9]+ //'
}
