#!/usr/bin/env bash
# tolvane-cli publish against a real mosquitto broker: the senders (tolvane-node
# and cli-pacedsend) in one namespace, tolvane-cli publish, the broker (on that
# namespace's 127.0.0.1 only) and its subscribers in the other (lib.sh).
# The topics and payloads, the retained value, a steady 2000/s, a broker
# stopped and started again meanwhile, a hostile CCM type, the status topic
# (the clean end and the will), TLS with a password and a client certificate,
# and the option errors.
#   publish_test.sh TOLVANE_CLI TOLVANE_NODE JSONCHECK PACEDSEND WORK_DIR
# Installs mosquitto and mosquitto-clients where they are missing (as root).
CLI=$(realpath -e "$1")
TOLVANE_NODE=$(realpath -e "$2")
JSONCHECK=$(realpath -e "$3")
PACEDSEND=$(realpath -e "$4")
WORK=$(realpath -m "$5")
NAME=cli.publish
source "$(dirname "$0")/lib.sh"

if ! command -v mosquitto_sub >/dev/null || ! command -v mosquitto_passwd >/dev/null ||
   ! [ -x /usr/sbin/mosquitto ]; then
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends mosquitto mosquitto-clients >/dev/null || true
fi
PATH=$PATH:/usr/sbin
need mosquitto:mosquitto mosquitto_sub:mosquitto-clients mosquitto_passwd:mosquitto openssl:openssl

# ---- the broker ----
# It stays the user the test runs as (its switch to the mosquitto user fails in
# a user namespace, the ARM tests under qemu) and keeps its sessions on disk,
# so that a subscriber's queued messages outlive a restart; nothing is capped.
# write_conf [TLS_DIR]: the broker's configuration; with TLS_DIR a second
# listener on 8883 with TLS, a password file and client certificates too.
write_conf() {
  {
    printf 'user %s\nper_listener_settings true\npersistence true\n' "$(id -un)"
    printf 'persistence_location %s/\nmax_queued_messages 0\nlog_dest stderr\n' "$WORK"
    printf 'listener 1883 127.0.0.1\nallow_anonymous true\n'
    if [ $# = 1 ]; then
      printf 'listener 8883 127.0.0.1\nallow_anonymous false\npassword_file %s/passwd\n' "$1"
      printf 'cafile %s/ca.crt\ncertfile %s/server.crt\nkeyfile %s/server.key\n' "$1" "$1" "$1"
      printf 'require_certificate true\n'
    fi
  } >"$WORK/mosquitto.conf"
}
write_conf

start_broker() {
  ip netns exec "$NS_A" mosquitto -c "$WORK/mosquitto.conf" >>"$WORK/mosquitto.log" 2>&1 &
  PIDS[broker]=$!
  wait_until 10 "the broker to listen" sh -c "ip netns exec $NS_A ss -Hltn 'sport = :1883' | grep -q ." ||
    fail "mosquitto did not start: $(cat "$WORK/mosquitto.log")"
}
stop_broker() {
  kill -TERM "${PIDS[broker]}"
  wait "${PIDS[broker]}" 2>/dev/null
  unset "PIDS[broker]"
}

# subscribe NAME TOPIC [mosquitto_sub options...]: a subscriber in the
# background, each message a line "<unix time> <retained 0|1> <topic> <payload>"
# in $WORK/NAME.sub, for at most 60 s.
subscribe() {
  local name=$1 topic=$2
  shift 2
  ip netns exec "$NS_A" timeout 60 mosquitto_sub -h 127.0.0.1 -t "$topic" -F '%U %r %t %p' "$@" \
    >"$WORK/$name.sub" 2>"$WORK/$name.suberr" &
  PIDS[sub-$name]=$!
}
# lines NAME: the lines the subscriber NAME has had.
lines() { wc -l <"$WORK/$1.sub"; }
# values NAME: the distinct uecs.value of its payloads.
values() { cut -d' ' -f4- "$WORK/$1.sub" | "$JSONCHECK" uecs.value | sort -un | wc -l; }

# publisher NAME OPTIONS...: tolvane-cli publish in the background, bounded
# by its own --seconds ($! is the program itself, for the signals; SIGINT
# as a terminal's, not ignored as bash leaves it for a job in the background).
publisher() {
  local name=$1
  shift
  ip netns exec "$NS_A" env --default-signal=INT "$CLI" publish --seconds 60 "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  PIDS[$name]=$!
}
# stop_publisher NAME: SIGTERM; it must end with status 0.
stop_publisher() {
  kill -TERM "${PIDS[$1]}"
  wait "${PIDS[$1]}"
  local rc=$?
  unset "PIDS[$1]"
  [ "$rc" = 0 ] || fail "publish $1 ended with $rc on SIGTERM: $(cat "$WORK/$1.err")"
}
# online NAME CLIENTID: waits until the subscriber NAME has seen the client online.
online() {
  wait_until 10 "$2 online" grep -q " uecs/status/$2 online\$" "$WORK/$1.sub" ||
    fail "no uecs/status/$2 online: $(cat "$WORK/$1.sub") $(cat "$WORK/$2.err" 2>/dev/null)"
}

# ---- option errors: exit 2, one line ----
errors=(
  "|publish needs --broker URL (see --help)"
  "--broker localhost|--broker needs mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"
  "--broker mqtt://host:99999|--broker needs mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"
  "--broker mqtt://user:pw@host|--broker needs mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"
  "--broker mqtt://host --qos 3|--qos must be 0, 1 or 2"
  "--broker mqtt://host --queue 0|--queue needs a positive whole number"
  "--broker mqtt://host --topic a/#|--topic must hold no +, # or control character"
  "--broker mqtt://host --password-file $WORK/pw|--password-file needs --username"
  "--broker mqtts://host --cert c.pem|--cert and --key go together"
  "--broker mqtt://host --cafile ca.pem|--cafile, --cert and --key need an mqtts:// broker"
  "--broker mqtt://host --format json|unknown option '--format' (see --help)"
)
for row in "${errors[@]}"; do
  read -r -a opts <<<"${row%%|*}"
  in_a "$CLI" publish "${opts[@]}" >"$WORK/usage.out" 2>"$WORK/usage.err" && rc=0 || rc=$?
  [ "$rc" = 2 ] && [ "$(cat "$WORK/usage.err")" = "tolvane-cli: ${row#*|}" ] && [ ! -s "$WORK/usage.out" ] ||
    fail "publish ${row%%|*}: expected status 2 and \"tolvane-cli: ${row#*|}\"; got $rc: $(cat "$WORK/usage.err")"
done
ok "option errors end with status 2 and one line (${#errors[@]} rows)"

start_broker

# ---- (a) the node's DATA on its topic, (b) retained, (f) online/offline ----
subscribe status 'uecs/status/#'
subscribe data 'uecs/data/#'
publisher main --broker mqtt://127.0.0.1 --client-id main
online status main
start_node node
wait_until 10 "the node's DATA at the subscriber" grep -q ' uecs/data/InAirTemp/1/1/1 ' "$WORK/data.sub" ||
  fail "no DATA on uecs/data/InAirTemp/1/1/1: $(cat "$WORK/data.sub"); publish said: $(cat "$WORK/main.err")"
data=$(node_sent node '<DATA ')
line=$(grep -m1 ' uecs/data/InAirTemp/1/1/1 ' "$WORK/data.sub")
got=$(printf '%s\n' "$line" | cut -d' ' -f4- | "$JSONCHECK" sender port text uecs.kind uecs.type uecs.value uecs.raw) ||
  fail "not a JSON line: $line"
[ "$got" = "$(printf '%s\t16520\t%s\tDATA\tInAirTemp\t23\t23.0' "$ADDR_B" "$data")" ] ||
  fail "expected the node's DATA as listen's JSON line; seen: $got"
# From tolvane-cli's receipt (the line's time) to the subscriber's.
received=$(printf '%s\n' "$line" | cut -d' ' -f4- | "$JSONCHECK" time)
echo "latency from receipt to subscriber: $(awk -v a="${line%% *}" -v r="$(date -d "$received" +%s.%N)" \
  'BEGIN { printf "%.1f ms", (a - r) * 1000 }')"
ok "the node's DATA arrives at uecs/data/InAirTemp/1/1/1 as listen's JSON line"

ip netns exec "$NS_A" timeout 10 mosquitto_sub -h 127.0.0.1 -t 'uecs/data/InAirTemp/1/1/1' -C 1 \
  -F '%r %p' >"$WORK/retained.sub" || fail "a new subscriber got nothing"
[ "$(cut -d' ' -f1 "$WORK/retained.sub")" = 1 ] &&
  [ "$(cut -d' ' -f2- "$WORK/retained.sub" | "$JSONCHECK" uecs.raw)" = 23.0 ] ||
  fail "expected the retained DATA at once; got: $(cat "$WORK/retained.sub")"
ok "a new subscriber has the CCM's last value at once (retained)"
stop_node node # its ports are the sends' below

# ---- (e) a hostile type and the other kinds: one level each, their topics ----
kinds=(
  "16520|<DATA type=\"a/b+#c\" room=\"1\" region=\"2\" order=\"3\" priority=\"29\">1</DATA><IP>$ADDR_B</IP>|uecs/data/a_b__c/1/2/3"
  "16529|<NODESCAN/>|uecs/request/$ADDR_B"
  "16521|<SERVER type=\"x\" room=\"1\" region=\"1\" order=\"1\" priority=\"1\">$ADDR_B</SERVER>|uecs/server/$ADDR_B"
  "16520|not a UECS message|uecs/text/$ADDR_B"
)
subscribe kinds 'uecs/#' -R
sleep 0.3
for row in "${kinds[@]}"; do
  IFS='|' read -r port body topic <<<"$row"
  text=$body
  [[ $body == \<* ]] && text="<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\">$body</UECS>"
  in_b timeout 10 "$CLI" send --to "$ADDR_A" --port "$port" "$text" || fail "send to $port failed"
  wait_until 10 "a message on $topic" grep -q " $topic {" "$WORK/kinds.sub" ||
    fail "expected $topic for $body; the subscriber saw: $(grep -v ' uecs/status/\| uecs/data/InAirTemp/' "$WORK/kinds.sub")"
done
[ "$(grep -c ' uecs/data/a' "$WORK/kinds.sub")" = 1 ] || fail "the hostile type gave: $(grep ' uecs/data/a' "$WORK/kinds.sub")"
ok "each kind has its topic, a hostile type one safe level (${#kinds[@]} rows)"

stop_publisher main
wait_until 10 "main offline" grep -q ' uecs/status/main offline$' "$WORK/status.sub" ||
  fail "no offline after SIGTERM: $(cat "$WORK/status.sub")"
[ "$(grep ' uecs/status/main ' "$WORK/status.sub" | cut -d' ' -f4- | xargs)" = "online offline" ] ||
  fail "expected online then offline; seen: $(cat "$WORK/status.sub")"
[ ! -s "$WORK/main.err" ] || fail "publish said: $(cat "$WORK/main.err")"
# The will: a publisher that is killed is offline too (its keepalive aside:
# the broker sees the connection close).
publisher killed --broker mqtt://127.0.0.1 --client-id killed
online status killed
kill -KILL "${PIDS[killed]}"
wait "${PIDS[killed]}" 2>/dev/null
unset "PIDS[killed]"
wait_until 10 "killed offline" grep -q ' uecs/status/killed offline$' "$WORK/status.sub" ||
  fail "no offline by the will: $(cat "$WORK/status.sub")"
ok "the status topic says online, then offline (on SIGTERM, and as the will)"

# A reload (SIGHUP, the unit's ExecReload) connects anew and goes on
# publishing; SIGINT ends it cleanly with 130, as shells expect.
publisher reload --broker mqtt://127.0.0.1 --client-id reload
online status reload
# Until it is tolvane-cli (not a fork of this script, which traps INT) and
# catches SIGHUP and SIGINT (bits 0 and 1 of SigCgt).
catches() {
  [ "$(cat "/proc/${PIDS[reload]}/comm")" = tolvane-cli ] &&
    (( (0x$(sed -n 's/^SigCgt:\t//p' "/proc/${PIDS[reload]}/status") & 3) == 3 ))
}
wait_until 10 "publish to catch SIGHUP and SIGINT" catches || fail "publish does not catch SIGHUP and SIGINT"
kill -HUP "${PIDS[reload]}"
wait_until 10 "reload online again" sh -c "[ \$(grep -c ' uecs/status/reload online\$' '$WORK/status.sub') -ge 2 ]" ||
  fail "no second online after SIGHUP: $(cat "$WORK/status.sub") $(cat "$WORK/reload.err")"
kill -0 "${PIDS[reload]}" 2>/dev/null || fail "publish ended on SIGHUP: $(cat "$WORK/reload.err")"
subscribe reloaded 'uecs/data/Reloaded/#'
in_b timeout 10 "$CLI" send --to "$ADDR_A" \
  '<?xml version="1.0"?><UECS ver="1.00-E10"><DATA type="Reloaded" room="1" region="1" order="1" priority="1">7</DATA></UECS>' ||
  fail "send failed"
wait_until 10 "a DATA after the reload" grep -q ' uecs/data/Reloaded/1/1/1 {' "$WORK/reloaded.sub" ||
  fail "nothing published after SIGHUP: $(cat "$WORK/reload.err")"
grep -qx 'tolvane-cli: broker mqtt://127.0.0.1: connecting anew (SIGHUP)' "$WORK/reload.err" ||
  fail "expected the reconnect said once; publish said: $(cat "$WORK/reload.err")"
kill -INT "${PIDS[reload]}"
rc=0
wait "${PIDS[reload]}" || rc=$?
unset "PIDS[reload]"
[ "$rc" = 130 ] || fail "publish ended with $rc on SIGINT, expected 130: $(cat "$WORK/reload.err")"
wait_until 10 "reload offline" grep -q ' uecs/status/reload offline$' "$WORK/status.sub" ||
  fail "no offline after SIGINT: $(cat "$WORK/status.sub")"
ok "SIGHUP connects anew and publishing goes on; SIGINT ends with 130, offline sent"

# ---- (c) 2000/s for 5 s to one topic ----
subscribe rate 'uecs/data/Rate/1/1/1' -q 1
publisher rate --broker mqtt://127.0.0.1 --client-id rate
online status rate
in_b timeout 30 "$PACEDSEND" "$ADDR_A" 16520 2000 5 Rate >"$WORK/rate.sent" || fail "cli-pacedsend failed"
wait_until 20 "10000 messages at the subscriber" sh -c "[ \$(wc -l <'$WORK/rate.sub') -ge 10000 ]"
[ "$(values rate)" = 10000 ] ||
  fail "expected all 10000 values; the subscriber has $(values rate) ($(lines rate) lines); publish said: $(cat "$WORK/rate.err")"
stop_publisher rate
ok "2000/s for 5 s to one topic: all 10000 arrive"

# ---- (d) the broker frozen and killed while DATA comes: 4 s away ----
# What publish handed over while the broker was frozen was never
# acknowledged: it must be sent again after the restart, and what waited in
# its queue meanwhile must follow. The subscriber keeps its session (clean
# session off, a client id), saved to disk before the crash (SIGUSR1), so
# that the broker keeps for it what comes before it is back itself.
subscribe outage 'uecs/data/Outage/1/1/1' -q 1 -c -i outage-sub
publisher outage --broker mqtt://127.0.0.1 --client-id outage
online status outage
wait_until 10 "the subscriber's session" grep -q 'outage-sub' "$WORK/mosquitto.log" || fail "no subscriber"
kill -USR1 "${PIDS[broker]}"
wait_until 10 "the saved session" test -s "$WORK/mosquitto.db" || fail "the broker saved nothing"
in_b timeout 30 "$PACEDSEND" "$ADDR_A" 16520 100 10 Outage >"$WORK/outage.sent" &
PIDS[sender]=$!
wait_until 10 "the first values" sh -c "[ \$(wc -l <'$WORK/outage.sub') -ge 100 ]" ||
  fail "nothing arrived before the outage: $(cat "$WORK/outage.err")"
kill -STOP "${PIDS[broker]}"
sleep 2
kill -KILL "${PIDS[broker]}"
wait "${PIDS[broker]}" 2>/dev/null
unset "PIDS[broker]"
sleep 2
start_broker
wait "${PIDS[sender]}" || fail "cli-pacedsend failed"
unset "PIDS[sender]"
wait_until 30 "all 1000 values after the outage" sh -c "[ \$(cut -d' ' -f4- '$WORK/outage.sub' | '$JSONCHECK' uecs.value | sort -un | wc -l) -ge 1000 ]" ||
  fail "expected all 1000 values; the subscriber has $(values outage); publish said: $(cat "$WORK/outage.err")"
stop_publisher outage
[ "$(grep -c '^tolvane-cli: broker mqtt://127.0.0.1: .*; retrying$' "$WORK/outage.err")" = 1 ] &&
  [ "$(grep -c '^tolvane-cli: broker mqtt://127.0.0.1: connected again$' "$WORK/outage.err")" = 1 ] ||
  fail "expected the outage said once and its end once; publish said: $(cat "$WORK/outage.err")"
ok "a broker frozen, killed and restarted: all 1000 values arrive ($(lines outage) with the ones sent again), the outage said once"

# ---- (g) TLS: a CA of the test's own, a password and a client certificate ----
tls=$WORK/tls
mkdir -p "$tls"
(
  cd "$tls" &&
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=tolvane-test-ca -keyout ca.key -out ca.crt &&
    openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr &&
    printf 'subjectAltName=IP:127.0.0.1\n' >server.ext &&
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out server.crt &&
    openssl req -newkey rsa:2048 -nodes -subj /CN=tolvane-cli -keyout client.key -out client.csr &&
    openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out client.crt
) >"$WORK/openssl.log" 2>&1 || fail "openssl: $(cat "$WORK/openssl.log")"
password='s3cret-Pa55 word'
mosquitto_passwd -c -b "$tls/passwd" greenhouse "$password" >/dev/null || fail "mosquitto_passwd failed"
printf '%s\nnot the password\n' "$password" >"$tls/password"
printf 'wrong\n' >"$tls/wrong"
stop_broker

# ---- the queue's bound, the broker away: what passes it is counted ----
# It ends by itself once it has taken the 20 messages (--count).
publisher bound --broker mqtt://127.0.0.1 --client-id bound --queue 5 --count 20
wait_until 10 "the outage said" grep -q 'retrying$' "$WORK/bound.err" || fail "no outage said: $(cat "$WORK/bound.err")"
in_b timeout 10 "$PACEDSEND" "$ADDR_A" 16520 100 0.2 Bound >/dev/null || fail "cli-pacedsend failed"
wait "${PIDS[bound]}" || fail "publish --count 20 ended with $?: $(cat "$WORK/bound.err")"
unset "PIDS[bound]"
want="tolvane-cli: broker mqtt://127.0.0.1: queue full (5 messages): dropping new messages until there is room
tolvane-cli: broker mqtt://127.0.0.1: 15 messages dropped in all (the queue was full)
tolvane-cli: broker mqtt://127.0.0.1: 5 messages not acknowledged by the broker at the end"
[ "$(grep -v 'retrying$' "$WORK/bound.err")" = "$want" ] ||
  fail "expected of 20 with --queue 5 and no broker: $want; publish said: $(cat "$WORK/bound.err")"
ok "with no broker, what passes --queue is dropped and counted, the rest said undelivered"

write_conf "$tls"
start_broker
wait_until 10 "the TLS listener" sh -c "ip netns exec $NS_A ss -Hltn 'sport = :8883' | grep -q ." ||
  fail "no TLS listener: $(cat "$WORK/mosquitto.log")"
tls_opts=(--broker mqtts://127.0.0.1:8883 --cafile "$tls/ca.crt" --cert "$tls/client.crt" --key "$tls/client.key"
          --username greenhouse --client-id tls)
subscribe tls 'uecs/#' -p 8883 --cafile "$tls/ca.crt" --cert "$tls/client.crt" --key "$tls/client.key" \
  -u greenhouse -P "$password"
publisher tls "${tls_opts[@]}" --password-file "$tls/password"
wait_until 10 "tls online" grep -q ' uecs/status/tls online$' "$WORK/tls.sub" ||
  fail "not online over TLS: $(cat "$WORK/tls.sub" "$WORK/tls.suberr"); publish said: $(cat "$WORK/tls.err")"
in_b timeout 10 "$CLI" send --to "$ADDR_A" "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><DATA type=\"Tls\" room=\"1\" region=\"1\" order=\"1\" priority=\"29\">7</DATA><IP>$ADDR_B</IP></UECS>"
wait_until 10 "DATA over TLS" grep -q ' uecs/data/Tls/1/1/1 {' "$WORK/tls.sub" ||
  fail "no DATA over TLS: $(cat "$WORK/tls.sub"); publish said: $(cat "$WORK/tls.err")"
stop_publisher tls
# A wrong password: refused, said once, retried; the password never shown.
publisher refused "${tls_opts[@]}" --password-file "$tls/wrong"
wait_until 10 "the refusal" grep -q 'retrying$' "$WORK/refused.err" || fail "no refusal said: $(cat "$WORK/refused.err")"
stop_publisher refused
grep -q 'wrong\|s3cret' "$WORK/refused.err" "$WORK/tls.err" && fail "a password was shown"
[ "$(wc -l <"$WORK/refused.err")" = 1 ] || fail "expected one line on the refusal; seen: $(cat "$WORK/refused.err")"
ok "TLS with a CA of the test's own, a client certificate and a password; a wrong password refused"

PASSED=1
echo "== $NAME: passed"
