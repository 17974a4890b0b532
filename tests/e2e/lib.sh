# Steps of the end-to-end scenarios, sourced by run.sh (which sets NS_A,
# NS_B, VETH_A, VETH_B, ADDR_A, ADDR_B, WORK, DISPLAY, TOLVANE, TOLVANE_NODE
# and PIDS); fail, ok, wait_until, start_node and node_sent are
# tests/lib/common.sh's.
# The program is driven as a person drives it: mouse clicks and key strokes at
# the controls' places on the screen; it is read from what it shows: the
# memos' text copied to the clipboard, receive.txt, window titles.

source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

# ---- reporting ----

# on_fail: fail's screenshot of the whole screen, kept in the work folder.
on_fail() {
  if command -v import >/dev/null; then
    import -window root "$WORK/failure.png" 2>/dev/null && echo "screenshot: $WORK/failure.png"
  fi
}

# ---- processes ----

# user_env FOLDER: into USER_ENV, an env command that gives a program what a
# user's session would and nothing of the caller's: the display, a home
# (FOLDER), a UTF-8 locale.
user_env() {
  USER_ENV=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$1" DISPLAY="$DISPLAY"
            XDG_RUNTIME_DIR="$WORK/xdg" LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb)
}

# start_program NAME FOLDER [WRAPPER...]: tolvane inside the program's
# namespace, started in FOLDER (its home too), its output in $WORK/NAME.log.
# A WRAPPER (such as prlimit --fsize=N) runs the program in its own process
# (it must exec it), so NAME's process is the program's from the start.
start_program() {
  local name=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  user_env "$dir"
  (cd "$dir" && exec ip netns exec "$NS_A" "${USER_ENV[@]}" "$@" "$TOLVANE") >"$WORK/$name.log" 2>&1 &
  PIDS[$name]=$!
}

running() { kill -0 "${PIDS[$1]}" 2>/dev/null; }

# expect_exit NAME SECONDS: the process ends by itself within SECONDS with
# status 0.
expect_exit() {
  local name=$1 seconds=$2 pid=${PIDS[$1]} rc=0
  if ! wait_until "$seconds" "$name to end" bash -c "! kill -0 $pid"; then
    fail "$name: expected to end with status 0 within $seconds s; it is still running"
  fi
  wait "$pid" || rc=$?
  unset "PIDS[$name]"
  [ "$rc" = 0 ] || fail "$name: expected exit status 0, got $rc (output: $(tail -n5 "$WORK/$name.log" 2>/dev/null))"
}

# stop NAME: SIGTERM, then the status must be 0 (program and node alike).
stop() {
  kill -TERM "${PIDS[$1]}" 2>/dev/null
  expect_exit "$1" 10
}

# node_count NAME REGEX [FROM_LINE]: lines of the node's log matching the
# extended regex, counting from line FROM_LINE (1 when left out).
node_count() {
  tail -n +"${3:-1}" "$WORK/$1.out" | grep -cE -- "$2"
}

node_lines() { wc -l <"$WORK/$1.out"; }

# node_addresses COUNT: the node's namespace gets COUNT consecutive addresses
# from ADDR_B on (ADDR_B is the first), for tolvane-node --nodes COUNT.
node_addresses() {
  local base=${ADDR_B%.*} first=${ADDR_B##*.} i
  for ((i = first + 1; i < first + $1; i++)); do
    echo "address add $base.$i/24 dev $VETH_B"
  done | ip -n "$NS_B" -batch - || fail "cannot add $1 addresses to the node's namespace"
}

# sent_replies NAME REGEX [FROM_LINE]: "ADDRESS<tab>TEXT" for each datagram
# the node sent (from log line FROM_LINE on) whose text matches REGEX, sorted;
# TEXT as the node logged it.
sent_replies() {
  tail -n +"${3:-1}" "$WORK/$1.out" | grep -E -- "^SEND .*$2" |
    sed -E 's/^SEND [^ ]+ [^ ]+ from ([0-9.]+):[0-9]+ to [^ ]+ len [0-9]+ /\1\t/' | LC_ALL=C sort
}

# shown_replies PORT: "ADDRESS<tab>TEXT" for each datagram the memo's last
# copy shows as received on PORT, sorted.
shown_replies() {
  awk -v port="$1" '
    after { print from "\t" $0; after = 0; next }
    $0 ~ "^[0-9/]+ [0-9:]+\t\tFrom:[0-9.]+\tPort:" port "$" {
      from = $0; sub(/^.*From:/, "", from); sub(/\t.*$/, "", from); after = 1
    }' <<<"$MEMO_TEXT" | LC_ALL=C sort
}

# recorded_replies FILE PORT: "ADDRESS<tab>TEXT" for each record of
# receive.txt received on PORT, sorted.
recorded_replies() {
  [ -f "$1" ] || return 0
  awk -F'\t' -v port="$2" 'NF == 4 && $3 == port { sub(/\r$/, "", $4); print $2 "\t" $4 }' "$1" |
    LC_ALL=C sort
}

# udp_counter FIELD: the program's namespace's count of FIELD in the Udp
# line of /proc/net/snmp (RcvbufErrors: datagrams dropped for a full
# receive buffer).
udp_counter() {
  ip netns exec "$NS_A" awk -v want="$1" '/^Udp:/ { if (!n++) { for (i = 1; i <= NF; i++) k[i] = $i } else { for (i = 1; i <= NF; i++) if (k[i] == want) print $i } }' /proc/net/snmp
}

# wait_node NAME REGEX COUNT SECONDS [FROM_LINE]: COUNT matching lines.
wait_node() {
  local name=$1 regex=$2 count=$3 seconds=$4 from=${5:-1}
  wait_until "$seconds" "$count lines /$regex/ from $name" \
    bash -c '[ "$(tail -n +"$4" "$1" | grep -cE -- "$2")" -ge "$3" ]' _ \
    "$WORK/$name.out" "$regex" "$count" "$from"
}

# ---- the window ----

# find_window NAME TITLE: the visible window of process NAME whose title is
# exactly TITLE, into WIN; 1 when none appears within FIND_WINDOW_SECONDS
# (20 unless a scenario's library sets more).
FIND_WINDOW_SECONDS=${FIND_WINDOW_SECONDS:-20}
find_window() {
  local name=$1 title=$2 w
  WIN=
  local end=$((SECONDS + FIND_WINDOW_SECONDS))
  while [ "$SECONDS" -lt "$end" ]; do
    for w in $(xdotool search --all --onlyvisible --pid "${PIDS[$name]}" --name . 2>/dev/null); do
      if [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$title" ]; then
        WIN=$w
        return 0
      fi
    done
    running "$name" || return 1
    sleep 0.1
  done
  return 1
}

window_titles() {
  local w
  for w in $(xdotool search --all --onlyvisible --pid "${PIDS[$1]}" --name . 2>/dev/null); do
    printf '"%s" ' "$(xdotool getwindowname "$w")"
  done
}

# client_origin WINDOW: the client window's absolute top-left (inside the
# frame) into ORIGIN_X and ORIGIN_Y.
client_origin() {
  local info
  info=$(xwininfo -id "$1") || return 1
  ORIGIN_X=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  ORIGIN_Y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
}

# frame_geometry WINDOW: the outer window the window manager put around it
# (the ancestor just below the root), into FRAME_X FRAME_Y FRAME_W FRAME_H.
frame_geometry() {
  local w=$1 root parent info border
  root=$(xwininfo -root | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')
  while :; do
    parent=$(xwininfo -tree -id "$w" | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p')
    [ -n "$parent" ] || return 1
    [ $((parent)) = $((root)) ] && break
    w=$parent
  done
  info=$(xwininfo -id "$w")
  FRAME_X=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  FRAME_Y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  border=$(sed -n 's/^ *Border width: *//p' <<<"$info")
  FRAME_W=$(($(sed -n 's/^ *Width: *//p' <<<"$info") + 2 * border))
  FRAME_H=$(($(sed -n 's/^ *Height: *//p' <<<"$info") + 2 * border))
}

# The controls: left top width height in the client area (those of a group
# box already moved by the group's place), and how a person clicks them.
GROUP1_X=8 GROUP1_Y=424
GROUP2_X=184 GROUP2_Y=424
GROUP3_X=8 GROUP3_Y=528
declare -A CONTROL=(
  [CheckBoxRecvStop1]="288 8 185 17 box"
  [CheckBoxCCMFilterEnabled]="24 64 121 17 box"
  [EditCCM]="152 64 121 20 edit"
  [CheckBoxWriteLog]="512 32 137 17 box"
  [ButtonLogClear]="552 88 97 25 button"
  [MemoRecv]="8 128 777 241 memo"
  # The spin edit's text part: all but the 15 pixels of its arrow buttons.
  [CSpinMaxLog]="712 56 42 21 edit"
  [MemoLog]="464 416 321 193 memo"
  [EditSend]="8 392 777 20 edit"
  [ButtonSend]="352 432 105 25 button"
  [ButtonAutoSend]="352 464 105 25 button"
  [ButtonAutoSendStop]="352 496 105 25 button"
  [RadioButtonSendTgt]="$((GROUP1_X + 8)) $((GROUP1_Y + 16)) 65 17 box"
  [RadioButtonSendBcast]="$((GROUP1_X + 8)) $((GROUP1_Y + 56)) 113 17 box"
  [EditSendIP]="$((GROUP1_X + 72)) $((GROUP1_Y + 16)) 81 20 edit"
  [RadioSendDataPort]="$((GROUP2_X + 8)) $((GROUP2_Y + 16)) 145 17 box"
  [RadioSendReqPort]="$((GROUP2_X + 8)) $((GROUP2_Y + 40)) 145 17 box"
  [RadioSendScanPort]="$((GROUP2_X + 8)) $((GROUP2_Y + 64)) 145 17 box"
  [ButtonNodeScan]="$((GROUP3_X + 8)) $((GROUP3_Y + 16)) 105 25 button"
  [ButtonCCMScan]="$((GROUP3_X + 128)) $((GROUP3_Y + 16)) 113 25 button"
  [ButtonSrchCCM]="$((GROUP3_X + 256)) $((GROUP3_Y + 16)) 129 25 button"
  [EditSrchCCM]="$((GROUP3_X + 311)) $((GROUP3_Y + 50)) 73 20 edit"
  # The spin edit's text part: all but the 15 pixels of its arrow buttons.
  [CSpinScanPage]="$((GROUP3_X + 200)) $((GROUP3_Y + 48)) 26 21 edit"
)

# point CONTROL: where a person clicks it, on the screen, into POINT_X POINT_Y:
# a check box or radio button on its mark, anything else in its middle.
point() {
  local entry=${CONTROL[$1]:-}
  [ -n "$entry" ] || fail "no control $1 in the table"
  local l t w h kind
  read -r l t w h kind <<<"$entry"
  if [ "$kind" = box ]; then
    POINT_X=$((ORIGIN_X + l + 7))
  else
    POINT_X=$((ORIGIN_X + l + w / 2))
  fi
  POINT_Y=$((ORIGIN_Y + t + h / 2))
}

click() {
  point "$1"
  xdotool mousemove "$POINT_X" "$POINT_Y" click 1
}

# copy_with KEY...: presses the keys (a copy among them) and puts the
# clipboard's text into COPIED; 1 when nothing was copied (an empty memo
# leaves the clipboard as it was: a marker put there first tells).
copy_with() {
  local marker="e2e-nothing-copied-$RANDOM$RANDOM" text
  printf '%s' "$marker" | xclip -i -selection clipboard >/dev/null 2>&1
  xdotool key "$@"
  COPIED=
  for _ in $(seq 20); do
    text=$(timeout 5 xclip -o -selection clipboard 2>/dev/null)
    if [ -n "$text" ] && [ "$text" != "$marker" ]; then
      COPIED=$text
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# type_text TEXT: types TEXT at the focus, ASCII quickly and every other
# character slowly (xdotool types those by remapping a key, and a quick
# typist outruns the remapping).
type_text() {
  local text=$1 run='' kind='' k c i
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    k=slow
    [[ $c == [[:ascii:]] ]] && k=quick
    if [ -n "$run" ] && [ "$k" != "$kind" ]; then
      type_run "$kind" "$run"
      run=
    fi
    kind=$k
    run+=$c
  done
  [ -z "$run" ] || type_run "$kind" "$run"
}
type_run() {
  if [ "$1" = quick ]; then
    xdotool type --delay 8 -- "$2"
  else
    xdotool type --delay 150 -- "$2"
  fi
}

# set_text EDIT TEXT: click into the edit, select all its text, type TEXT;
# the edit's text is then copied back, and typed once more if it differs.
set_text() {
  for _ in 1 2; do
    click "$1"
    xdotool key ctrl+a
    type_text "$2"
    copy_with ctrl+a ctrl+c && [ "$COPIED" = "$2" ] && return 0
  done
  fail "expected \"$2\" in $1 after typing it; it holds \"$COPIED\""
}

# set_spin SPIN NUMBER: triple-click the spin edit's text (which selects it
# all), type the number, and check it is there.
set_spin() {
  point "$1"
  xdotool mousemove "$POINT_X" "$POINT_Y" click --repeat 3 --delay 60 1
  xdotool type --delay 8 -- "$2"
  if ! copy_with ctrl+a ctrl+c || [ "$COPIED" != "$2" ]; then
    fail "expected \"$2\" in $1 after triple-clicking it and typing; it holds \"$COPIED\""
  fi
}

# copy_memo MEMO: click into the memo, Ctrl+A, Ctrl+C; its text into
# MEMO_TEXT (empty, and 1, for an empty memo).
copy_memo() {
  click "$1"
  copy_with ctrl+a ctrl+c
  local rc=$?
  MEMO_TEXT=$COPIED
  return $rc
}

TAB=$'\t'

# memo_has REGEX: MEMO_TEXT has a line matching the extended regex.
memo_has() { grep -qE -- "$1" <<<"$MEMO_TEXT"; }

# header_re ADDRESS PORT: the memo's header line of a datagram from ADDRESS
# received on PORT, as an extended regex.
header_re() {
  printf '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\t\tFrom:%s\tPort:%s$' \
    "${1//./\\.}" "$2"
}

# memo_pairs HEADER_RE TEXT: how often MEMO_TEXT shows TEXT as the line right
# after a header line matching HEADER_RE.
memo_pairs() {
  local n=0 after=0 line
  while IFS= read -r line; do
    if [ "$after" = 1 ] && [ "$line" = "$2" ]; then
      n=$((n + 1))
    fi
    after=0
    [[ $line =~ $1 ]] && after=1
  done <<<"$MEMO_TEXT"
  echo "$n"
}

# pairs_at_least N HEADER_RE TEXT: for wait_memo.
pairs_at_least() { [ "$(memo_pairs "$2" "$3")" -ge "$1" ]; }

# wait_memo MEMO SECONDS COMMAND...: copies the memo until COMMAND (which
# reads MEMO_TEXT) succeeds; 1 when SECONDS pass first, MEMO_TEXT then holds
# the last copy.
wait_memo() {
  local memo=$1 end=$((SECONDS + $2))
  shift 2
  while :; do
    copy_memo "$memo"
    "$@" && return 0
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

# seen [N]: the last N lines (6) of the memo's last copy, for messages.
seen() {
  echo
  if [ -n "${MEMO_TEXT:-}" ]; then
    printf '%s\n' "$MEMO_TEXT" | tail -n "${1:-6}" | sed 's/^/    | /'
  else
    echo "    | (nothing copied: the memo is empty)"
  fi
}

# quote_re TEXT: TEXT as an extended regex that matches just it.
quote_re() { sed 's/[][\.*^$?+(){}|/]/\\&/g' <<<"$1"; }

# line_of NAME REGEX [FROM_LINE]: the number of the node's first log line
# matching REGEX (from FROM_LINE on).
line_of() {
  awk -v from="${3:-1}" -v re="$2" 'NR >= from && $0 ~ re { print NR; exit }' "$WORK/$1.out"
}

# log_records FILE ADDRESS PORT TEXT: records of receive.txt that are
# "<yyyy/mm/dd hh:nn:ss>\t<ADDRESS>\t<PORT>\t<TEXT>\r\n".
log_records() {
  [ -f "$1" ] || { echo 0; return; }
  A=$2 P=$3 T=$4 awk -F'\t' '
    NF == 4 && $1 ~ /^[0-9][0-9][0-9][0-9]\/[0-9][0-9]\/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]$/ &&
    $2 == ENVIRON["A"] && $3 == ENVIRON["P"] && $4 == ENVIRON["T"] "\r" { n++ }
    END { print n + 0 }' "$1"
}

# records_at_least N FILE ADDRESS PORT TEXT: for wait_until.
records_at_least() { [ "$(log_records "$2" "$3" "$4" "$5")" -ge "$1" ]; }

# The main window's title, with its ideographic space (U+3000) as UTF-8.
MAIN_TITLE=$'Tolvane\xe3\x80\x80Ver2.0'

# activate WINDOW: raise and focus it (bounded: --sync alone may wait for ever).
activate() { timeout 5 xdotool windowactivate --sync "$1" >/dev/null 2>&1; }

# centred: the window's frame is in the middle of the 1280x1024 screen, give
# or take CENTRED_PIXELS (3 unless a scenario's library sets more).
CENTRED_PIXELS=${CENTRED_PIXELS:-3}
centred() {
  frame_geometry "$WIN" || return 1
  local dx=$((FRAME_X - (1280 - FRAME_W) / 2)) dy=$((FRAME_Y - (1024 - FRAME_H) / 2))
  [ "${dx#-}" -le "$CENTRED_PIXELS" ] && [ "${dy#-}" -le "$CENTRED_PIXELS" ]
}

# start_window [WRAPPER...]: the program in $WORK/app (started through
# WRAPPER, as start_program does); its window is found, must come to rest
# centred on the screen within CENTRED_SECONDS (5 unless a scenario's
# library sets more), and its client area's place is read.
CENTRED_SECONDS=${CENTRED_SECONDS:-5}
start_window() {
  start_program app "$WORK/app" "$@"
  find_window app "$MAIN_TITLE" ||
    fail "expected a window titled \"$MAIN_TITLE\"; seen: $(window_titles app) (program output: $(tail -n5 "$WORK/app.log"))"
  wait_until "$CENTRED_SECONDS" "the window to be centred" centred ||
    fail "expected the window's frame (${FRAME_W}x${FRAME_H}) centred on the 1280x1024 screen at ($(((1280 - FRAME_W) / 2)),$(((1024 - FRAME_H) / 2))), give or take $CENTRED_PIXELS pixels; it is at ($FRAME_X,$FRAME_Y)"
  ok "window \"$MAIN_TITLE\" centred: frame ${FRAME_W}x${FRAME_H} at ($FRAME_X,$FRAME_Y)"
  activate "$WIN"
  client_origin "$WIN" || fail "cannot read the window's place"
}

# close_window: Alt+F4 to the window (openbox closes it); the program must
# then end with status 0.
close_window() {
  activate "$WIN"
  xdotool key alt+F4
  expect_exit app 10
}

# error_boxes: the windows of the program started as "app" other than its
# main window ($main, set by the scenario), into BOXES (an array); one_box:
# whether there is exactly one.
error_boxes() {
  local w
  BOXES=()
  for w in $(xdotool search --all --onlyvisible --pid "${PIDS[app]}" --name . 2>/dev/null); do
    [ "$w" = "$main" ] || BOXES+=("$w")
  done
}
one_box() {
  error_boxes
  [ "${#BOXES[@]}" = 1 ]
}
