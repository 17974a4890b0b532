# Automatic sending to a name that does not resolve, as a person meets it:
# every tick fails ("Host not found."), and the window keeps one error box,
# owned by the window, above it even when the blocked window is clicked,
# never a pile of boxes; the program stays alive; once the box is closed,
# 自動送信停止 stops the ticks. The namespace has no route to a name server,
# so each lookup fails on this machine.
# Sourced by tests/e2e/run.sh (Linux) and by tests/windows/dialogs.sh (Wine,
# which sets DIALOG_TEXT_COPY=1: Ctrl+C in a Windows message box copies its
# text, so the count it shows is read there; on X11 the in-process window
# test reads it).
# DIALOG_REPEATS: how many failures the box counts before it is closed.
DIALOG_REPEATS=${DIALOG_REPEATS:-6}
ERROR_TITLE=tolvane

# one_box_counting N: one box, and (where its text can be copied) it says the
# failure came again at least N times; COUNT holds what it says.
one_box_counting() {
  one_box || return 1
  [ "${DIALOG_TEXT_COPY:-}" = 1 ] || return 0
  activate "${BOXES[0]}"
  copy_with ctrl+c || return 1
  COUNT=$(sed -n 's/^同じエラーがさらに \([0-9]*\) 回発生しました。$/\1/p' <<<"$COPIED" | head -n1)
  [ -n "$COUNT" ] && [ "$COUNT" -ge "$1" ]
}
# The window ids xprop prints, as numbers.
transient_for() {
  xprop -id "$1" WM_TRANSIENT_FOR 2>/dev/null | sed -n 's/^.*window id # \(0x[0-9a-f]*\).*$/\1/p'
}
top_of_stack() {
  xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*[#,] //'
}

start_window
main=$WIN
click RadioButtonSendTgt
set_text EditSendIP no-such-node.invalid
click ButtonAutoSend

wait_until 30 "the first error box" one_box ||
  fail "expected one error box after the first tick; seen: $(window_titles app)"
box=${BOXES[0]}
title=$(xdotool getwindowname "$box")
[ "$title" = "$ERROR_TITLE" ] || fail "expected the error box titled \"$ERROR_TITLE\"; it is \"$title\""
ok "the first failing tick shows one box titled \"$title\""

# Owned by the window: transient for it, and above it after a click on it.
owner=$(transient_for "$box")
[ -n "$owner" ] && [ $((owner)) = $((main)) ] ||
  fail "expected the error box transient for the main window ($(printf 0x%x "$main")); it is for \"$owner\""
point MemoRecv
xdotool mousemove "$POINT_X" "$POINT_Y" click 1
box_on_top() { [ $(($(top_of_stack))) = $((box)) ]; }
wait_until 10 "the box on top" box_on_top ||
  fail "expected the error box above the main window after a click on the window; on top: $(top_of_stack)"
ok "the box is transient for the main window and stays above it when the window is clicked"

# The ticks go on under the box: it counts them, and no second box comes.
counting() {
  running app || fail "the program ended under the error box (output: $(tail -n5 "$WORK/app.log"))"
  error_boxes
  [ "${#BOXES[@]}" -le 1 ] || fail "expected one error box; the program shows ${#BOXES[@]}: $(window_titles app)"
  [ "${#BOXES[@]}" = 1 ] && [ "${BOXES[0]}" = "$box" ] ||
    fail "expected the first error box to stay open; the windows: $(window_titles app)"
  if [ "${DIALOG_TEXT_COPY:-}" = 1 ]; then
    one_box_counting "$DIALOG_REPEATS"
  else
    # On X11 nothing on the screen tells the count; the box grows by its
    # count line once the first repeat is counted, then the repeats run for
    # as many seconds (one tick a second).
    [ -n "${grew_at:-}" ] || { box_grew && grew_at=$SECONDS; }
    [ -n "${grew_at:-}" ] && [ $((SECONDS - grew_at)) -ge "$DIALOG_REPEATS" ]
  fi
}
first_height=$(xwininfo -id "$box" | sed -n 's/^ *Height: *//p')
box_grew() { [ "$(xwininfo -id "$box" | sed -n 's/^ *Height: *//p')" -gt "$first_height" ]; }
while ! counting; do sleep 0.5; done
if [ "${DIALOG_TEXT_COPY:-}" = 1 ]; then
  ok "one box all along; it says 同じエラーがさらに $COUNT 回発生しました。"
else
  ok "one box all along, grown by its count line, $DIALOG_REPEATS s of failing ticks under it"
fi

# Closing it reaches 自動送信停止: each try closes the open box and clicks
# the button; a tick may fail in between and open a new box, which takes
# the click, and is closed by the next try.
# boxes_closed WINDOW...: none of them is shown any more (xwininfo bounded:
# it is only ever given a box's id, never none, which would make it wait
# for a click on a window).
boxes_closed() {
  local w
  for w; do
    timeout 5 xwininfo -id "$w" 2>/dev/null | grep -q IsViewable && return 1
  done
  return 0
}
# ticks_stopped: once 自動送信停止 is clicked, 0 when the ticks have
# stopped: no box, and the status log's 送信 lines (one a tick, a tick a
# second) held still for three ticks; 1 as soon as a box is open (a tick
# failed before the click and its box took it). The log is copied after
# the click, so what it shows follows the click. Ticks that go on without
# a box for 15 s fail the test.
ticks_stopped() {
  local count last=none since=$SECONDS end=$((SECONDS + 15))
  while :; do
    error_boxes
    [ "${#BOXES[@]}" = 0 ] || return 1
    # (A copy the program was too busy to take counts nothing.)
    if ! copy_memo MemoLog; then
      :
    elif count=$(grep -c "${TAB}送信\$" <<<"$MEMO_TEXT"); [ "$count" != "$last" ]; then
      last=$count
      since=$SECONDS
    elif [ $((SECONDS - since)) -gt 3 ]; then
      error_boxes
      [ "${#BOXES[@]}" = 0 ]
      return
    fi
    [ "$SECONDS" -lt "$end" ] ||
      fail "expected the ticks to stop after 自動送信停止, or a box to show a failed one; the status log's 送信 lines still come, with no box$(seen 4)"
    sleep 0.2
  done
}
stopped=
for try in 1 2 3 4 5; do
  error_boxes
  [ "${#BOXES[@]}" -gt 0 ] ||
    fail "expected the error box open before it is closed (try $try); the windows: $(window_titles app)"
  for w in "${BOXES[@]}"; do
    activate "$w"
    xdotool key Return
  done
  wait_until 10 "the box to close" boxes_closed "${BOXES[@]}" || true
  activate "$main"
  click ButtonAutoSendStop
  if ticks_stopped; then
    stopped=$try
    break
  fi
done
[ -n "$stopped" ] || fail "expected 自動送信停止 to stop the failing ticks once the box was closed; the windows: $(window_titles app)$(seen 4)"
running app || fail "the program ended"
copy_memo MemoLog
[ "$(grep -c "${TAB}送信\$" <<<"$MEMO_TEXT")" -ge 3 ] ||
  fail "expected the status log to show the ticks' 送信 lines; seen: $(seen 9)"
ok "after closing the box, 自動送信停止 stopped the ticks (try $stopped); the status log shows their 送信 lines"

stop app
