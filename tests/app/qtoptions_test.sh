#!/usr/bin/env bash
# Qt's own command-line options leave the window as it is: the real program,
# started on the X server that xvfb.sh made, once without arguments and once
# with -platform offscreen -qwindowtitle, -reverse, -style, -name and
# -geometry, shows the same window (on that X server, with the same title,
# class, size and the same pixels in its top strip of controls, which holds
# check boxes, edits and a spin edit and nothing that changes by itself).
# QT_SCALE_FACTOR from the environment still scales it.
#   qtoptions_test.sh TOLVANE   (inside a private network namespace, on X)
set -u
tolvane=$(realpath "$1")
command -v xdotool >/dev/null && command -v xprop >/dev/null && command -v xwd >/dev/null ||
  { echo "qtoptions_test: SKIPPED: needs xdotool, xprop (x11-utils) and xwd (x11-apps)" >&2; exit 77; }
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

source "$(dirname "$0")/../lib/common.sh"

# top_strip WINDOW: a digest of the pixels of the window's first 100 rows
# (xwd's header, then its colour map, then the rows).
top_strip() {
  xwd -id "$1" -silent >"$work/shot.xwd" || return 1
  local header bytes_per_line ncolors
  u32() { od -An -tu4 --endian=big -j "$1" -N4 "$work/shot.xwd" | tr -d ' '; }
  header=$(u32 0) bytes_per_line=$(u32 48) ncolors=$(u32 76)
  tail -c +$((header + ncolors * 12 + 1)) "$work/shot.xwd" | head -c $((bytes_per_line * 100)) |
    md5sum | cut -d' ' -f1
}

# show NAME ARGS...: starts the program with ARGS, waits for its window and
# puts what it shows into NAME.title, NAME.class, NAME.size and NAME.strip.
show() {
  local name=$1 window=
  shift
  (cd "$work" && exec "$tolvane" "$@") >"$work/$name.log" 2>&1 &
  pid=$!
  find_window() { window=$(xdotool search --onlyvisible --pid "$pid" --name . | head -n1) && [ -n "$window" ]; }
  wait_until 30 "the $name window" find_window || fail "$name: no window on the X server (output: $(cat "$work/$name.log"))"
  # The first paint and the addresses' lines in the memo: then it stands still.
  sleep 1.5
  xprop -id "$window" _NET_WM_NAME | cut -d= -f2- >"$work/$name.title"
  xprop -id "$window" WM_CLASS | cut -d= -f2- >"$work/$name.class"
  xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p' >"$work/$name.size"
  top_strip "$window" >"$work/$name.strip" || fail "$name: xwd could not read the window"
  kill -TERM "$pid"
  wait "$pid"
  pid=
}

show plain
show options -platform offscreen -qwindowtitle Hello -reverse -style windows -name other \
  -geometry 300x200+0+0
for what in title class size strip; do
  cmp -s "$work/plain.$what" "$work/options.$what" ||
    fail "the $what differs: without options $(cat "$work/plain.$what"), with Qt's options $(cat "$work/options.$what")"
  echo "ok: the same $what: $(cat "$work/plain.$what")"
done
grep -q 'Tolvane　Ver2.0' "$work/plain.title" || fail "unexpected title $(cat "$work/plain.title")"
# What the environment asks of Qt still holds: the window scaled by a quarter.
QT_SCALE_FACTOR=1.25 show scaled
! cmp -s "$work/plain.size" "$work/scaled.size" ||
  fail "QT_SCALE_FACTOR=1.25 left the size at $(cat "$work/scaled.size")"
echo "ok: QT_SCALE_FACTOR=1.25 from the environment: $(cat "$work/scaled.size")"
echo "Qt's options change nothing"
