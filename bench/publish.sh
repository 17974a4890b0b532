#!/usr/bin/env bash
# tolvane-cli publish against listen --format json: DATA at a steady rate
# (default 5000/s for 10 s, cli-pacedsend) into each, publish's to a real
# mosquitto broker with a subscriber that counts what is delivered. Prints a
# table: messages sent, delivered (listen: lines written), the program's
# processor time per message and publish's against listen's.
#   bench/publish.sh [RATE [SECONDS [RUNS]]]
# Builds what it needs in build/ (or $TOLVANE_BUILD_DIR). Runs in a private
# network namespace that holds only loopback; every datagram and the MQTT
# connections go to 127.0.0.1 there. Exits 77 (skipped) where no such
# namespace can be made or mosquitto is missing. Each run is bounded in time,
# the whole by a 900 s time-out.
set -euo pipefail
source "$(dirname "$0")/../tests/lib/netns.sh"
rate=${1:-5000} seconds=${2:-10} runs=${3:-3}
netns_can_isolate || { echo "publish.sh: SKIPPED: cannot make a private network namespace (needs root)" >&2; exit 77; }
PATH=$PATH:/usr/sbin
for tool in mosquitto mosquitto_sub; do
  command -v $tool >/dev/null ||
    { echo "publish.sh: SKIPPED: no $tool (Debian packages mosquitto mosquitto-clients)" >&2; exit 77; }
done
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && realpath -m "${TOLVANE_BUILD_DIR:-build}")
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$build" --target tolvane-cli cli-pacedsend --parallel "${TOLVANE_BUILD_JOBS:-6}" >&2
scratch=$(mktemp -d /tmp/tolvane-bench-publish.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
echo "# tolvane-cli publish against listen --format json, $rate/s for $seconds s, $runs runs," \
  "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -r), build type" \
  "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")"
echo

# The runs, inside the namespace.
cat >"$scratch/run.sh" <<'RUN'
set -euo pipefail
cli=$1 send=$2 rate=$3 seconds=$4 runs=$5 work=$6
ticks=$(getconf CLK_TCK)
printf 'listener 1883 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 0\n' >"$work/m.conf"
mosquitto -c "$work/m.conf" >"$work/m.log" 2>&1 &
broker=$!
trap 'kill $broker 2>/dev/null; wait 2>/dev/null' EXIT
for _ in $(seq 50); do ss -Hltn 'sport = :1883' | grep -q . && break; sleep 0.1; done
# cpu PID: its user and system time so far, in seconds.
cpu() { awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / t }' "/proc/$1/stat"; }
# wait_count FILE N: until FILE has N lines, for at most 20 s.
wait_count() {
  for _ in $(seq 200); do [ "$(wc -l <"$1")" -ge "$2" ] && return 0; sleep 0.1; done
  return 0
}
printf '| run | program | sent | delivered | CPU s | us per message |\n|---|---|---|---|---|---|\n'
for run in $(seq "$runs"); do
  for what in "listen" "publish qos 1" "publish qos 0"; do
    : >"$work/out"
    case $what in
      listen) "$cli" listen --ports 16520 --format json --output "$work/out" --seconds 120 & ;;
      publish*)
        mosquitto_sub -h 127.0.0.1 -t 'bench/data/#' -R -q 1 -F '%m' >"$work/out" &
        sub=$!
        sleep 0.3
        "$cli" publish --ports 16520 --broker mqtt://127.0.0.1 --topic bench --client-id bench \
          --qos "${what##* }" --seconds 120 2>"$work/err" & ;;
    esac
    prog=$!
    sleep 0.5
    sent=$("$send" 127.0.0.1 16520 "$rate" "$seconds" Bench)
    wait_count "$work/out" "$sent"
    used=$(cpu $prog)
    kill -TERM $prog
    wait $prog || true
    if [ "$what" != listen ]; then kill $sub; wait $sub 2>/dev/null || true; fi
    got=$(wc -l <"$work/out")
    printf '| %s | %s | %s | %s | %s | %s |\n' "$run" "$what" "$sent" "$got" "$used" \
      "$(awk -v c="$used" -v n="$got" 'BEGIN { printf "%.1f", n ? c / n * 1e6 : 0 }')"
  done
done
RUN
timeout 900 "${NETNS_ISOLATED[@]}" bash "$scratch/run.sh" "$build/tools/cli/tolvane-cli" \
  "$build/tests/cli/cli-pacedsend" "$rate" "$seconds" "$runs" "$scratch"
