#!/usr/bin/env bash
# The window in a Wayland session without any X server: Debian's weston on its
# headless back end (pixman renderer, a socket of its own in a runtime folder
# of the test's own, no Xwayland), and the real program started as a Wayland
# session starts it (XDG_SESSION_TYPE=wayland and WAYLAND_DISPLAY set, no
# DISPLAY, Qt left to choose its platform plugin). It must
#   - open its window: with WAYLAND_DEBUG=client, the protocol log shows an
#     xdg_toplevel titled "Tolvane...", the compositor's configure acknowledged
#     and a buffer attached to a surface;
#   - print nothing but that protocol log (no warning, no missing plugin);
#   - stay up until SIGTERM and then exit 0.
# A screenshot taken through weston's screenshooter is left in
# SCRATCH_DIR/window.png for a person to look at.
# Everything runs in a private network namespace: the program binds the UECS
# ports 16520, 16521 and 16529, which must never happen on the host's network
# in a test.
# Usage: wayland_test.sh TOLVANE SCRATCH_DIR
# Exits 77 (skipped) where weston or a private network namespace is missing.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

socket=tolvane-test

# ---- Phase 2: inside the private network namespace (see the end). ----
if [ "${1:-}" = --in-netns ]; then
  app=$2 scratch=$3
  export XDG_RUNTIME_DIR=$scratch/runtime
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  # No fading in: the screenshot shows the window as it is.
  printf '[shell]\nanimation=none\nstartup-animation=none\n' >"$scratch/weston.ini"
  # --debug lets weston-screenshooter take its picture.
  weston --config="$scratch/weston.ini" --backend=headless-backend.so --use-pixman --socket="$socket" \
    --width=1280 --height=900 --idle-time=0 --debug --log="$scratch/weston.log" </dev/null >/dev/null 2>&1 &
  weston=$!
  pid=
  cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    kill -TERM "$weston" 2>/dev/null || true
    wait 2>/dev/null || true
  }
  trap cleanup EXIT
  for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
    kill -0 "$weston" 2>/dev/null || break
    sleep 0.1
  done
  [ -S "$XDG_RUNTIME_DIR/$socket" ] || { echo "FAIL: weston did not start:"; cat "$scratch/weston.log"; exit 1; }
  echo "ok: weston listens on $socket"

  mkdir "$scratch/home"
  env -u DISPLAY -u QT_QPA_PLATFORM -u XAUTHORITY HOME="$scratch/home" XDG_SESSION_TYPE=wayland \
    WAYLAND_DISPLAY="$socket" WAYLAND_DEBUG=client "$app" >"$scratch/out" 2>"$scratch/err" &
  pid=$!
  shown() {
    grep -Eq 'xdg_toplevel@[0-9]+\.set_title\("Tolvane' "$scratch/err" &&
      grep -Eq -- '-> xdg_surface@[0-9]+\.ack_configure\(' "$scratch/err" &&
      grep -Eq -- '-> wl_surface@[0-9]+\.attach\(wl_buffer@' "$scratch/err"
  }
  for _ in $(seq 150); do
    shown && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  # The program's own words: all but WAYLAND_DEBUG's "[time] ..." lines.
  words() { cat "$scratch/out"; grep -Ev '^\[ *[0-9]+\.[0-9]+\] ' "$scratch/err" || true; }
  if ! shown; then
    echo "FAIL: no window (the program ended, or 15 s passed). Its output:"
    words
    exit 1
  fi
  echo "ok: $(grep -Eo 'xdg_toplevel@[0-9]+\.set_title\(.*\)' "$scratch/err" | head -n1), configured, a buffer attached"

  (cd "$scratch" && WAYLAND_DISPLAY="$socket" weston-screenshooter >/dev/null 2>&1) || true
  shot=$(ls "$scratch"/wayland-screenshot-*.png 2>/dev/null | head -n1) || true
  if [ -n "$shot" ]; then
    mv "$shot" "$scratch/window.png"
    echo "ok: screenshot in $scratch/window.png"
  else
    echo "note: weston-screenshooter made no screenshot"
  fi

  kill -0 "$pid" 2>/dev/null || { echo "FAIL: the program ended by itself. Its output:"; words; exit 1; }
  if [ -n "$(words)" ]; then
    echo "FAIL: the program printed:"
    words
    exit 1
  fi
  echo "ok: up, and printed nothing"
  terminate "$pid"
  pid=
  [ "$status" -eq 0 ] || { echo "FAIL: exit status $status after SIGTERM (expected 0). Its output:"; words; exit 1; }
  echo "ok: exited 0 on SIGTERM"
  exit 0
fi

# ---- Phase 1: on the host. ----
app=$1 scratch=$2
need weston:weston weston-screenshooter:weston unshare:util-linux ip:iproute2
netns_can_isolate || skip "cannot make a private network namespace (unshare -n needs root); the program must not bind the UECS ports on the host's network"
rm -rf "$scratch"
mkdir -p "$scratch"
echo "== the program under weston's headless back end, in a private network namespace"
"${NETNS_ISOLATED[@]}" "$0" --in-netns "$app" "$scratch"
echo "wayland test passed"
