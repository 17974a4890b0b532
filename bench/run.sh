#!/usr/bin/env bash
# Runs the receive benchmark and prints its tables: the bare receive loop and
# the real window under a burst and a paced load (log off and on), the cost of
# each stage of the window's handler, the memory per memo line with the line
# limit off, and the receive queue's loads (six senders to random ports, the
# window's thread paused, long lines, the host's hand-over time), and the
# processor time per datagram of the window and of tolvane-cli listen beside a
# bare loop's, with their processor time when no traffic comes.
#   bench/run.sh [tolvane-bench options, e.g. --burst 500000]
#   TOLVANE_BENCH_ONLY=cpu bench/run.sh --runs 5   the processor time alone,
#                                            five runs: medians and spreads
#   bench/run.sh --chart-from SAVED_OUTPUT   only draws the chart, from the
#                                            saved output of an earlier run
#   TOLVANE_BENCH_ONLY="queue" bench/run.sh   only those sections
# Builds tolvane-bench and tolvane-cli in build/ (or $TOLVANE_BUILD_DIR) when
# needed. Also writes the window's received-to-bare ratio of each load, log
# off and on, to receive-ratios.dat and draws it as receive-ratios.svg
# (gnuplot-nox, which it installs where it is missing), from the run's title
# and load table, kept in receive-load.md; all three in $TOLVANE_CHART_DIR
# (default: the build folder's bench/); docs/performance.md shows a copy. Runs in a
# private network namespace that holds only loopback, with an Xvfb of its own;
# every datagram goes to 127.0.0.1 there. Exits 77 (skipped) where no such
# namespace can be made. Stops by itself: each run is bounded in count and
# time, the whole run by a time-out of 620 s plus the processor time's
# section (60 s plus 240 s a run).
set -euo pipefail
source "$(dirname "$0")/../tests/lib/netns.sh"

# ratios LOAD_TABLE: the window's "received to bare" figure of each load of
# tolvane-bench's load table, log off and log on, as gnuplot data: one line a
# load, in the table's order, "-" where a load has no such row.
ratios() {
  awk -F'|' '
    function trim(s) { gsub(/^ +| +$/, "", s); return s }
    trim($3) ~ /^window/ {
      load = trim($2)
      if (!(load in seen)) { seen[load] = 1; order[++n] = load }
      ratio[load, trim($4)] = trim($7)
    }
    END {
      print "# the window'"'"'s received / the bare loop'"'"'s received, by load"
      print "load\tlog off\tlog on"
      for (i = 1; i <= n; i++) {
        off = ((order[i], "off") in ratio) ? ratio[order[i], "off"] : "-"
        on = ((order[i], "on") in ratio) ? ratio[order[i], "on"] : "-"
        printf "\"%s\"\t%s\t%s\n", order[i], off, on
      }
    }' "$1"
}

# subtitle OUTPUT: the run's date and the machine's load average, for the
# chart, from the output's title and machine lines.
subtitle() {
  local when load
  when=$(sed -n 's/^# Tolvane receive benchmark, \([^,]*\),.*/\1/p' "$1" | head -n1)
  load=$(sed -n 's/^machine: .*load average \([0-9.]*\).*/\1/p' "$1" | head -n1)
  echo "${when:+$when, }${load:+load average $load, }$(sed -n 's/^machine: \([0-9]* cores\).*/\1/p' "$1" | head -n1)"
}

# draw OUTPUT DIR: receive-ratios.dat and receive-ratios.svg in DIR from a
# run's output.
draw() {
  ratios "$1" >"$2/receive-ratios.dat"
  if ! grep -q '^"' "$2/receive-ratios.dat"; then
    echo "run.sh: no chart: the output holds no load table of the window" >&2
    return 1
  fi
  if ! command -v gnuplot >/dev/null; then
    echo "run.sh: no chart drawn: gnuplot-nox is not installed" >&2
    return 1
  fi
  gnuplot -e "data='$2/receive-ratios.dat'; out='$2/receive-ratios.svg'; subtitle='$(subtitle "$1")'" \
    "$(dirname "$0")/ratios.gp"
  echo "The ratios: $2/receive-ratios.dat, drawn in $2/receive-ratios.svg"
}

# cpu_limit ARGS: the seconds the processor time's section may take, by the
# --runs N among the options.
cpu_limit() {
  local runs=1
  while [ $# -gt 1 ]; do
    if [ "$1" = --runs ]; then runs=$2; fi
    shift
  done
  echo $((60 + 240 * runs))
}

if [ "${1:-}" = --chart-from ]; then
  dir=$(realpath -m "${TOLVANE_CHART_DIR:-$(dirname "$0")/../build/bench}")
  mkdir -p "$dir"
  draw "$2" "$dir"
  exit
fi

if [ "${1:-}" = --inside ]; then
  shift
  bench=$1
  chart_dir=$2
  shift 2
  work=$(mktemp -d /tmp/tolvane-bench.XXXXXX)
  XVFB_PID=
  cleanup() {
    if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
    rm -rf "$work"
  }
  trap cleanup EXIT
  mkdir -m 700 "$work/runtime" "$work/scratch"
  # On its abstract socket only: this is a private network namespace.
  if ! start_xvfb "$work" 1280x1024x24; then
    echo "run.sh: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" LC_ALL=C.UTF-8
  cd "$work"
  only=${TOLVANE_BENCH_ONLY:-load stages memory queue cpu}
  if [[ " $only " == *" load "* ]]; then
    echo "## Load"
    echo
    timeout 200 "$bench" load --scratch "$work/scratch" "$@" | tee -a "$chart_dir/receive-load.md"
    echo
  fi
  if [[ " $only " == *" stages "* ]]; then
    echo "## Stages of the window's handler"
    echo
    timeout 60 "$bench" stages --scratch "$work/scratch" "$@"
    echo
  fi
  if [[ " $only " == *" memory "* ]]; then
    echo "## Memory with the line limit off"
    echo
    timeout 120 "$bench" memory --scratch "$work/scratch" "$@"
    echo
  fi
  if [[ " $only " == *" queue "* ]]; then
    echo "## The receive queue"
    echo
    timeout 200 "$bench" queue --scratch "$work/scratch" "$@"
    echo
  fi
  if [[ " $only " == *" cpu "* ]]; then
    echo "## Processor time per datagram"
    echo
    timeout "$(cpu_limit "$@")" "$bench" cpu --scratch "$work/scratch" "$@"
  fi
  exit 0
fi

netns_can_isolate || { echo "run.sh: SKIPPED: cannot make a private network namespace (needs root)" >&2; exit 77; }

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && realpath -m "${TOLVANE_BUILD_DIR:-build}")
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$build" --target tolvane-bench tolvane-cli --parallel "${TOLVANE_BUILD_JOBS:-6}" >&2
bench="$build/bench/tolvane-bench"
chart_dir=$(realpath -m "${TOLVANE_CHART_DIR:-$build/bench}")
mkdir -p "$chart_dir"
if ! command -v gnuplot >/dev/null && command -v apt-get >/dev/null; then
  echo "run.sh: installing gnuplot-nox for the chart" >&2
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends gnuplot-nox >/dev/null || echo "run.sh: could not install gnuplot-nox" >&2
fi
title="# Tolvane receive benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -r), build type"
title+=" $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")"
echo "$title"
echo
# The title and the load section go to receive-load.md beside the chart, the
# output the chart is drawn from.
echo "$title" >"$chart_dir/receive-load.md"
timeout $((620 + $(cpu_limit "$@"))) "${NETNS_ISOLATED[@]}" "$root/bench/run.sh" --inside "$bench" "$chart_dir" "$@"
echo
draw "$chart_dir/receive-load.md" "$chart_dir" || true
