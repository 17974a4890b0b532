#!/usr/bin/env bash
# The README's MQTT recipe, run for real: tolvane-node broadcasting DATA in one
# namespace; in the other the recipe's block (tolvane-cli listen --format json
# into awk and mosquitto_pub -l), a real mosquitto broker listening on that
# namespace's 127.0.0.1 only, and mosquitto_sub, which must receive the node's
# DATA decoded under uecs/SENDER/InAirTemp.
#   mqtt_test.sh TOLVANE_CLI TOLVANE_NODE JSONCHECK README WORK_DIR
# Installs mosquitto and mosquitto-clients where they are missing (as root).
CLI=$(realpath -e "$1")
TOLVANE_NODE=$(realpath -e "$2")
JSONCHECK=$(realpath -e "$3")
README=$(realpath -e "$4")
WORK=$(realpath -m "$5")
NAME=cli.mqtt
source "$(dirname "$0")/lib.sh"

if ! command -v mosquitto >/dev/null || ! command -v mosquitto_pub >/dev/null ||
   ! command -v mosquitto_sub >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends mosquitto mosquitto-clients >/dev/null || true
fi
PATH=$PATH:/usr/sbin
for tool in mosquitto mosquitto_pub mosquitto_sub awk; do
  command -v "$tool" >/dev/null || skip "no $tool (Debian packages mosquitto mosquitto-clients)"
done

# The recipe as the README has it: from its "# uecs-to-mqtt" line to the end
# of that code block.
sed -n '/^# uecs-to-mqtt$/,/^```$/p' "$README" | sed '$d' >"$WORK/recipe.sh"
grep -q 'tolvane-cli listen --format json' "$WORK/recipe.sh" || fail "no recipe found in $README"

# tolvane-cli on the recipe's PATH, bounded in time: it ends by itself, and
# with it awk and every mosquitto_pub.
mkdir -p "$WORK/bin"
printf '#!/bin/sh\nexec %q "$@" --seconds 30\n' "$CLI" >"$WORK/bin/tolvane-cli"
chmod +x "$WORK/bin/tolvane-cli"

# The broker stays the user the test runs as: its switch to the mosquitto
# user fails in a user namespace (the ARM tests under qemu), and it listens on
# this namespace's loopback only.
cat >"$WORK/mosquitto.conf" <<CONF
user $(id -un)
listener 1883 127.0.0.1
allow_anonymous true
persistence false
log_dest stderr
CONF
ip netns exec "$NS_A" mosquitto -c "$WORK/mosquitto.conf" >"$WORK/mosquitto.log" 2>&1 &
PIDS[broker]=$!
wait_until 10 "the broker to listen" sh -c "ip netns exec $NS_A ss -Hltn 'sport = :1883' | grep -q ." ||
  fail "mosquitto did not start: $(cat "$WORK/mosquitto.log")"

ip netns exec "$NS_A" mosquitto_sub -h 127.0.0.1 -t 'uecs/#' -v -C 2 -W 40 >"$WORK/sub.txt" 2>"$WORK/sub.err" &
PIDS[sub]=$!
# In a process group of its own, which the clean-up ends whole.
setsid ip netns exec "$NS_A" env PATH="$WORK/bin:$PATH" BROKER=127.0.0.1 bash "$WORK/recipe.sh" \
  >"$WORK/recipe.out" 2>"$WORK/recipe.err" &
PIPELINES+=($!)
start_node node

wait_until 30 "two messages at the subscriber" sh -c "[ \$(wc -l <'$WORK/sub.txt') -ge 2 ]" ||
  fail "the subscriber got: $(cat "$WORK/sub.txt") $(cat "$WORK/sub.err"); the recipe said: $(cat "$WORK/recipe.err")"
data=$(node_sent node '<DATA ')
while IFS= read -r line; do
  topic=${line%% *}
  [ "$topic" = "uecs/$ADDR_B/InAirTemp" ] || fail "expected the topic uecs/$ADDR_B/InAirTemp; seen: $line"
  got=$(printf '%s\n' "${line#* }" | "$JSONCHECK" sender port text uecs.kind uecs.type uecs.value uecs.ip) ||
    fail "not a JSON line: $line"
  [ "$got" = "$(printf '%s\t16520\t%s\tDATA\tInAirTemp\t23.0\t%s' "$ADDR_B" "$data" "$ADDR_B")" ] ||
    fail "expected the node's DATA decoded; seen: $got"
done <"$WORK/sub.txt"
ok "the subscriber receives the node's DATA decoded under uecs/$ADDR_B/InAirTemp"

PASSED=1
echo "== $NAME: passed"
