# A second copy of the program started beside the first (same namespace, so
# the UECS ports are taken) shows the bind error in a message box titled
# after the program file, goes on to its window once the box is closed, and
# ends with status 0; the first copy goes on receiving.

# The error box's title: the program file's name, cut before its first "."
# and lower case after the first character, so "tolvane".
ERROR_TITLE=tolvane
BIND_ERROR='Could not bind socket. Address and port are already in use.'

start_window
start_node node
data_header=$(header_re "$ADDR_B" 16520)
wait_node node '^SEND .*<DATA ' 1 10 || fail "expected the node to send DATA"
data=$(node_sent node '<DATA ')
wait_memo MemoRecv 10 pairs_at_least 1 "$data_header" "$data" ||
  fail "expected the first copy to show the node's DATA; seen: $(seen)"

start_program app2 "$WORK/app2"
# Its first window: the error box (the main window comes only after it).
second_copy_window() {
  WIN2=$(xdotool search --all --onlyvisible --pid "${PIDS[app2]}" --name . 2>/dev/null | head -n1)
  [ -n "$WIN2" ]
}
wait_until 20 "a window of the second copy" second_copy_window
[ -n "$WIN2" ] || fail "expected the second copy to show a message box; it shows no window (running: $(running app2 && echo yes || echo no); output: $(tail -n3 "$WORK/app2.log"))"
dialog=$WIN2
[ "$(xdotool getwindowname "$dialog")" != "$MAIN_TITLE" ] ||
  fail "expected the second copy to show the bind error before its window; it shows its window at once"

# Read the box's text: pixel for pixel the same as a message box showing
# the bind error (the pointer kept off its button).
xdotool mousemove 0 0
activate "$dialog"
mkdir -p "$WORK/dialog"
user_env "$WORK/app2"
match=$("${USER_ENV[@]}" timeout 60 "$DIALOGMATCH" "$dialog" "$BIND_ERROR" "$WORK/dialog" 2>&1)
rc=$?
[ "$rc" = 0 ] ||
  fail "expected the second copy's message box to show \"$BIND_ERROR\" (as a message box of that text looks); it $match (see $WORK/dialog/seen.png and expected.png)"
ok "the second copy's message box shows \"$BIND_ERROR\" ($match)"
title=$(xdotool getwindowname "$dialog")

# OK closes it; start-up goes on to the window, which closes with status 0.
activate "$dialog"
xdotool key Return
first=$WIN
find_window app2 "$MAIN_TITLE" ||
  fail "expected the second copy's window after OK; seen: $(window_titles app2)"
second=$WIN
activate "$second"
xdotool key alt+F4
expect_exit app2 10
ok "after OK the second copy shows its window; closing it ends it with status 0"

# The first copy still has the ports.
WIN=$first
activate "$WIN"
click ButtonLogClear
wait_memo MemoRecv 10 pairs_at_least 1 "$data_header" "$data" ||
  fail "expected the first copy to go on showing the node's DATA; seen: $(seen)"
ok "the first copy goes on receiving"

[ "$title" = "$ERROR_TITLE" ] ||
  fail "expected the error box's title \"$ERROR_TITLE\" (program file \"$(basename "$TOLVANE")\"); it is \"$title\""
ok "the error box is titled \"$title\""

close_window
stop node
