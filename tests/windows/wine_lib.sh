# What differs for the Windows program under Wine, sourced by the Wine
# scenarios after tests/e2e/lib.sh.

# Wine centres the window by the frame Windows would draw, from Windows'
# metrics; openbox then draws its own, a few pixels higher or lower. Centred
# here means within 8 pixels, and the window may take 20 s to come to rest.
CENTRED_PIXELS=8
CENTRED_SECONDS=20

# A Windows program has no SIGTERM: the program is ended as a person ends it,
# by closing its window (Alt+F4, which openbox turns into a close); nodes by
# SIGTERM as before. The status must be 0 either way.
# An error box may open late, just before or after the Alt+F4 (a tick's, a
# receive error's): it takes the keys and blocks its window. So each try
# closes the program's open boxes (Return: their OK), then the window, and
# watches for the end; a box that opens meanwhile starts the next try. Five
# tries and 30 s at most.
stop() {
  if [[ $1 != app* ]]; then
    kill -TERM "${PIDS[$1]}" 2>/dev/null
    expect_exit "$1" 10
    return
  fi
  local name=$1 pid=${PIDS[$1]} end=$((SECONDS + 30)) try w boxes
  for try in 1 2 3 4 5; do
    [ "$SECONDS" -lt "$end" ] || break
    boxes=$(other_windows "$name")
    for w in $boxes; do
      echo "(stop $name: closing the box \"$(xdotool getwindowname "$w" 2>/dev/null)\" first)"
      activate "$w"
      xdotool key Return
    done
    [ -z "$boxes" ] || wait_until 10 "$name's boxes to close" no_other_windows "$name" || continue
    activate "$WIN"
    xdotool key alt+F4
    while kill -0 "$pid" 2>/dev/null; do
      [ "$SECONDS" -lt "$end" ] || break 2
      [ -z "$(other_windows "$name")" ] || continue 2
      sleep 0.2
    done
    expect_exit "$name" 1
    return
  done
  fail "$name: expected to end once its window was closed (Alt+F4, $try tries, closing its error boxes first); it is still running, showing: $(window_titles "$name")"
}
# other_windows NAME: the visible windows of process NAME other than its main
# window ($WIN), one a line; no_other_windows NAME: there are none.
other_windows() {
  local w
  for w in $(xdotool search --all --onlyvisible --pid "${PIDS[$1]}" --name . 2>/dev/null); do
    [ "$w" = "$WIN" ] || echo "$w"
  done
}
no_other_windows() { [ -z "$(other_windows "$1")" ]; }

# xdotool types characters outside the keyboard's map by remapping a key,
# which Wine's keyboard driver does not follow (it reads the map once): text
# goes in as a person pastes it, through the clipboard (Ctrl+V), and is
# copied back (Ctrl+A Ctrl+C) to check.
# A busy program takes the keys late, seconds late under a flood, so nothing
# here waits for a time: xclip offers the text until the program's copy takes
# the clipboard from it, which comes after the paste (the keys are taken in
# order); what the program copied is then read. Wine takes the X clipboard
# over when asked for it, which a busy machine may delay: a paste of what was
# there before is pasted again.
set_text() {
  local clip=$WORK/set_text.clip xpid
  printf '%s' "$2" >"$clip"
  for _ in 1 2 3 4 5; do
    xclip -i -quiet -selection clipboard "$clip" >/dev/null 2>&1 &
    xpid=$!
    # Offered: the clipboard reads back the text (from xclip).
    wait_until 10 "xclip to offer the text" bash -c '[ "$(timeout 5 xclip -o -selection clipboard)" = "$1" ]' _ "$2"
    click "$1"
    xdotool key ctrl+a ctrl+v ctrl+a ctrl+c
    wait_until 60 "the program to copy $1's text" bash -c "! kill -0 $xpid"
    kill "$xpid" 2>/dev/null
    wait "$xpid" 2>/dev/null
    COPIED=$(timeout 5 xclip -o -selection clipboard 2>/dev/null)
    [ "$COPIED" = "$2" ] && return 0
  done
  fail "expected \"$2\" in $1 after pasting it; it holds \"$COPIED\""
}

# A first start under Wine also starts Wine's own services in the new
# prefix: on a busy machine that takes longer than tests/e2e's 20 s.
FIND_WINDOW_SECONDS=90
