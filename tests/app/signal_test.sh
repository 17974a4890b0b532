#!/usr/bin/env bash
# The real program ends with status 0 on SIGTERM, SIGINT and SIGHUP, its
# sockets closed. Runs inside a private network namespace (see CMakeLists.txt).
set -u
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for sig in TERM INT HUP; do
  "$program" >"$work/out.txt" 2>&1 &
  pid=$!
  bound=no
  for _ in $(seq 1 100); do
    if ss -uln 2>/dev/null | grep -q ':16529 '; then bound=yes; break; fi
    sleep 0.05
  done
  if [ $bound != yes ]; then
    echo "FAIL: SIG$sig: the program did not bind its ports"; cat "$work/out.txt"; kill -9 $pid; exit 1
  fi
  kill -s "$sig" $pid
  status=timeout
  for _ in $(seq 1 100); do
    if ! kill -0 $pid 2>/dev/null; then wait $pid; status=$?; break; fi
    sleep 0.05
  done
  if [ "$status" != 0 ]; then
    echo "FAIL: SIG$sig: expected exit status 0, saw $status"; cat "$work/out.txt"; kill -9 $pid 2>/dev/null; exit 1
  fi
  if ss -uln | grep -qE ':(16520|16521|16529) '; then
    echo "FAIL: SIG$sig: a UECS port is still bound after the exit"; exit 1
  fi
  echo "SIG$sig: exit status 0, ports closed"
done
