# A held port under Wine: a second copy of the zip's tolvane.exe started
# beside the first (the same namespace, so the first holds the UECS ports)
# shows the bind error in a message box titled after the program file, goes
# on to its window once the box is closed, and ends with status 0; the first
# copy goes on receiving. The box's text is read as a person copies it:
# Ctrl+C in a Windows message box copies its title, text and buttons.
source "$(dirname "${BASH_SOURCE[0]}")/wine_lib.sh"

BIND_ERROR='Could not bind socket. Address and port are already in use.'

start_window
start_node node
data_header=$(header_re "$ADDR_B" 16520)
wait_node node '^SEND .*<DATA ' 1 10 || fail "expected the node to send DATA"
data=$(node_sent node '<DATA ')
wait_memo MemoRecv 20 pairs_at_least 1 "$data_header" "$data" ||
  fail "expected the first copy to show the node's DATA; seen: $(seen)"
first=$WIN

start_program app2 "$WORK/app2"
second_copy_window() {
  WIN2=$(xdotool search --all --onlyvisible --pid "${PIDS[app2]}" --name . 2>/dev/null | head -n1)
  [ -n "$WIN2" ]
}
wait_until 40 "a window of the second copy" second_copy_window ||
  fail "expected the second copy to show a message box; it shows no window (output: $(tail -n3 "$WORK/app2.log"))"
dialog=$WIN2
title=$(xdotool getwindowname "$dialog")
[ "$title" != "$MAIN_TITLE" ] ||
  fail "expected the second copy to show the bind error before its window; it shows its window at once"
[ "$title" = tolvane ] || fail "expected the error box titled \"tolvane\"; it is \"$title\""
activate "$dialog"
copy_with ctrl+c || fail "expected Ctrl+C to copy the error box's text; nothing was copied"
grep -qF -- "$BIND_ERROR" <<<"$COPIED" ||
  fail "expected the error box to say \"$BIND_ERROR\"; it says: $COPIED"
ok "the second copy's box \"$title\" says \"$BIND_ERROR\""

activate "$dialog"
xdotool key Return
find_window app2 "$MAIN_TITLE" || fail "expected the second copy's window after OK; seen: $(window_titles app2)"
activate "$WIN"
xdotool key alt+F4
expect_exit app2 20
ok "after OK the second copy shows its window; closing it ends it with status 0"

WIN=$first
activate "$WIN"
client_origin "$WIN" || fail "cannot read the first window's place"
click ButtonLogClear
wait_memo MemoRecv 20 pairs_at_least 1 "$data_header" "$data" ||
  fail "expected the first copy to go on showing the node's DATA; seen: $(seen)"
ok "the first copy goes on receiving"

stop app
stop node
