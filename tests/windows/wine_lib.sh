# What differs for the Windows program under Wine, sourced by the Wine
# scenarios after tests/e2e/lib.sh.

# Wine centres the window by the frame Windows would draw, from Windows'
# metrics; openbox then draws its own, a few pixels higher or lower. Centred
# here means within 8 pixels.
centred() {
  frame_geometry "$WIN" || return 1
  local dx=$((FRAME_X - (1280 - FRAME_W) / 2)) dy=$((FRAME_Y - (1024 - FRAME_H) / 2))
  [ "${dx#-}" -le 8 ] && [ "${dy#-}" -le 8 ]
}

start_window() {
  start_program app "$WORK/app" "$@"
  find_window app "$MAIN_TITLE" ||
    fail "expected a window titled \"$MAIN_TITLE\"; seen: $(window_titles app) (program output: $(tail -n5 "$WORK/app.log"))"
  wait_until 20 "the window to be centred" centred ||
    fail "expected the window's frame (${FRAME_W}x${FRAME_H}) centred on the 1280x1024 screen at ($(((1280 - FRAME_W) / 2)),$(((1024 - FRAME_H) / 2))), give or take 8 pixels; it is at ($FRAME_X,$FRAME_Y)"
  ok "window \"$MAIN_TITLE\" centred: frame ${FRAME_W}x${FRAME_H} at ($FRAME_X,$FRAME_Y)"
  activate "$WIN"
  client_origin "$WIN" || fail "cannot read the window's place"
}

# A Windows program has no SIGTERM: the program is ended as a person ends it,
# by closing its window (Alt+F4, which openbox turns into a close); nodes by
# SIGTERM as before. The status must be 0 either way.
stop() {
  if [[ $1 == app* ]]; then
    activate "$WIN"
    xdotool key alt+F4
    expect_exit "$1" 20
  else
    kill -TERM "${PIDS[$1]}" 2>/dev/null
    expect_exit "$1" 10
  fi
}

# xdotool types characters outside the keyboard's map by remapping a key,
# which Wine's keyboard driver does not follow (it reads the map once): text
# goes in as a person pastes it, through the clipboard (Ctrl+V), and is
# copied back to check.
# Wine takes the X clipboard over when asked for it, which a busy machine may
# delay: a few tries.
set_text() {
  for _ in 1 2 3 4 5; do
    printf '%s' "$2" | xclip -i -selection clipboard >/dev/null 2>&1
    click "$1"
    xdotool key ctrl+a ctrl+v
    sleep 0.3
    copy_with ctrl+a ctrl+c && [ "$COPIED" = "$2" ] && return 0
  done
  fail "expected \"$2\" in $1 after pasting it; it holds \"$COPIED\""
}

# A first start under Wine also starts Wine's own services in the new
# prefix: on a busy machine that takes longer than tests/e2e's 20 s.
FIND_WINDOW_SECONDS=90
