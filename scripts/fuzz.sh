#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz into build-fuzz/fuzz/ (clang-14)
# and runs each for a bounded time on a scratch copy of the seed corpus, so
# the repository is never written. Prints the executions per target; a target
# that fails leaves its input in build-fuzz/artifacts/ and makes the script
# fail.
#   scripts/fuzz.sh [seconds per target, default 10]   (600: the longer run)
# Needs the Debian packages clang-14 libclang-rt-14-dev and those of the
# project's own build (scripts/setup.sh): the fuzz preset configures the
# project around the targets.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
seconds=${1:-10}
targets=(findintext removelinebreaks cp932decode formatting handlerpath caret uecsdecode pipelog)

# The fuzz presets (CMakePresets.json). A build-fuzz/ configured before from
# tests/fuzz alone holds another source folder in its cache: configured afresh.
fresh=()
if [ -f build-fuzz/CMakeCache.txt ] &&
  ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$(pwd -P)" build-fuzz/CMakeCache.txt; then
  fresh=(--fresh)
fi
cmake --preset fuzz "${fresh[@]}" >/dev/null
cmake --build --preset fuzz --parallel "$(( $(nproc) < 6 ? $(nproc) : 6 ))"

scratch=$(mktemp -d /tmp/tolvane-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cp -r tests/fuzz/corpus "$scratch/corpus"

# The large seeds are made here rather than kept in the repository: a payload
# of exactly 8192 bytes (the largest the window shows) and one of lead bytes.
xml='<?xml version="1.0"?><UECS ver="1.00-E10"><DATA type="InAirTemp" room="1" region="1" order="1" priority="29">23.0</DATA><IP>192.168.1.10</IP></UECS>'
repeat() { # repeat TEXT BYTES: TEXT over and over, cut to BYTES bytes
  local s=""
  while [ ${#s} -lt "$2" ]; do s+=$1; done
  printf '%s' "${s:0:$2}"
}
{ printf '\x00\x00\x09127.0.0.1'; repeat "$xml" 8192; } >"$scratch/corpus/handlerpath/big-8192"
{ printf '\x04DATA'; repeat "$xml" 8192; } >"$scratch/corpus/findintext/big-8192"
repeat "$xml"$'\n' 8192 >"$scratch/corpus/removelinebreaks/big-lf"
repeat $'\x89\xb7\x81\n' 8192 >"$scratch/corpus/removelinebreaks/big-sjis-lf"
repeat $'\x89\xb7' 8192 >"$scratch/corpus/cp932decode/big-sjis"
{ printf '\x07'; repeat "$xml"$'\t' 8192; } >"$scratch/corpus/caret/big-8192"

mkdir -p build-fuzz/artifacts
declare -A execs status
failed=0
for t in "${targets[@]}"; do
  work="$scratch/run-$t"
  mkdir -p "$work"
  log="$work/log"
  echo "fuzz: $t for ${seconds}s"
  if build-fuzz/fuzz/fuzz_$t "$scratch/corpus/$t" -max_total_time="$seconds" -max_len=8300 \
       -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" \
       >"$log" 2>&1; then
    status[$t]=ok
  else
    status[$t]=FAILED
    failed=1
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* build-fuzz/artifacts/ 2>/dev/null || true
    tail -40 "$log"
  fi
  execs[$t]=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
done

printf '\n%-18s %12s  %s\n' target executions result
for t in "${targets[@]}"; do
  printf '%-18s %12s  %s\n' "$t" "${execs[$t]:-?}" "${status[$t]}"
done
[ "$failed" = 0 ] || { echo "fuzz: failing inputs are in build-fuzz/artifacts/" >&2; exit 1; }
