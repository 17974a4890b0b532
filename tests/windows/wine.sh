#!/usr/bin/env bash
# Runs a Windows test program under Wine, as tests/netns/ runs the Linux ones.
#   wine.sh host PROGRAM ARGS...                 on the host's network
#   wine.sh isolated strict|loopback-ok PROGRAM ARGS...
#                                                in a private network namespace
#                                                with only loopback (as
#                                                tests/netns/isolated.sh)
#   wine.sh pair PROGRAM ARGS...                 in namespace a of a veth pair
#                                                (as tests/netns/pair.sh)
# Every run has a Wine prefix of its own, copied from TOLVANE_WINE_TEMPLATE
# when that names a ready one (scripts/windows.sh --test makes it once), else
# made anew (about 7 s): Wine's sockets are made by the prefix's wineserver, so
# a wineserver serves the network namespace it was started in, and each
# namespace needs its own. The wineserver is ended with the program, so
# nothing outlives the test. An X server (Xvfb, abstract socket only, with
# TOLVANE_WINE_X=1) is started in the namespace for programs that need one.
# TOLVANE_WINE_DLL_DIRS: the folders of the DLLs (Qt, the compiler's run-time),
# colon-separated. Wine does not pass environment variables beginning with QT_
# on to the program; those that are set are written into the prefix's
# HKCU\Environment instead.
set -u

if [ "${1:-}" = --inside ]; then
  shift
  # Inside the namespace (or on the host): the prefix, the X server, the run.
  scratch=$1
  shift
  # TMPDIR: Wine keeps its server's sockets there, removed with the rest.
  mkdir -p "$scratch/tmp"
  export WINEPREFIX=$scratch/prefix WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64 TMPDIR=$scratch/tmp
  # No Mono or Gecko installer dialogs when the prefix is made.
  export WINEDLLOVERRIDES='mscoree,mshtml='
  as=()
  if [ -n "${TOLVANE_WINE_USER:-}" ] && [ "$(id -u)" = 0 ]; then
    # As another user: Wine run by root ignores the read-only attribute. The
    # prefix must be that user's own, so it is a copy, not links.
    uid=$(id -u "$TOLVANE_WINE_USER") gid=$(id -g "$TOLVANE_WINE_USER") ||
      { echo "wine.sh: no user $TOLVANE_WINE_USER" >&2; exit 1; }
    [ -n "${TOLVANE_WINE_TEMPLATE:-}" ] && cp -a "$TOLVANE_WINE_TEMPLATE" "$WINEPREFIX"
    mkdir -p "$scratch/home"
    chown -R "$uid:$gid" "$scratch"
    chmod 755 "$scratch"
    as=(setpriv --reuid="$uid" --regid="$gid" --clear-groups env HOME="$scratch/home")
  elif [ -n "${TOLVANE_WINE_TEMPLATE:-}" ] && [ -f "$TOLVANE_WINE_TEMPLATE/system.reg" ]; then
    # Hard links for the files Wine only reads (its DLLs: most of 700 MB),
    # copies of the registry, which it rewrites.
    cp -al "$TOLVANE_WINE_TEMPLATE" "$WINEPREFIX"
    rm -f "$WINEPREFIX"/*.reg
    cp -a "$TOLVANE_WINE_TEMPLATE"/*.reg "$WINEPREFIX"/
  fi
  WINEPATH=$(printf '%s\n' "${TOLVANE_WINE_DLL_DIRS:-}" | tr ':' '\n' | sed '/^$/d; s|/|\\|g; s|^|Z:|' |
    paste -sd';')
  export WINEPATH
  xpid=
  if [ "${TOLVANE_WINE_X:-0}" = 1 ]; then
    Xvfb -displayfd 5 -nolisten tcp -nolisten unix -screen 0 1280x1024x24 \
      5>"$scratch/display" >/dev/null 2>&1 &
    xpid=$!
    for _ in $(seq 100); do
      [ -s "$scratch/display" ] && break
      sleep 0.1
    done
    [ -s "$scratch/display" ] || { echo "wine.sh: Xvfb did not start" >&2; exit 1; }
    DISPLAY=:$(head -n1 "$scratch/display")
    export DISPLAY
  else
    unset DISPLAY
  fi
  for var in $(compgen -e | grep '^QT_'); do
    "${as[@]}" wine reg add 'HKCU\Environment' /v "$var" /d "${!var}" /f >/dev/null 2>&1
  done
  "${as[@]}" wine "$@"
  rc=$?
  "${as[@]}" wineserver -k 2>/dev/null
  "${as[@]}" wineserver -w 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  exit $rc
fi

usage() {
  echo "usage: wine.sh host|pair PROGRAM ARGS... | wine.sh isolated strict|loopback-ok PROGRAM ARGS..." >&2
  exit 2
}
[ $# -ge 2 ] || usage
mode=$1
shift
fallback=strict
if [ "$mode" = isolated ]; then
  fallback=$1
  shift
fi
command -v wine >/dev/null || { echo "wine.sh: SKIPPED: Wine is not installed" >&2; exit 77; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-wine.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
self=$(readlink -f "$0")

case $mode in
  host)
    "$self" --inside "$scratch" "$@"
    exit $?
    ;;
  isolated)
    if unshare -n true 2>/dev/null; then
      unshare -n sh -c 'ip link set lo up && TOLVANE_ISOLATED=1 exec "$@"' sh "$self" --inside "$scratch" "$@"
      exit $?
    fi
    if [ "$fallback" = loopback-ok ]; then
      echo "wine.sh: no private network namespace here; running on the host's loopback" >&2
      "$self" --inside "$scratch" "$@"
      exit $?
    fi
    echo "wine.sh: SKIPPED: cannot make a private network namespace (needs root)" >&2
    exit 77
    ;;
  pair)
    id=$$
    a=tolvane-wa-$id
    b=tolvane-wb-$id
    trap 'ip netns del "$a" 2>/dev/null; ip netns del "$b" 2>/dev/null; rm -rf "$scratch"' EXIT
    if ! ip netns add "$a" 2>/dev/null || ! ip netns add "$b" 2>/dev/null; then
      echo "wine.sh: SKIPPED: cannot make network namespaces (needs root and iproute2)" >&2
      exit 77
    fi
    set -e
    ip link add va$id netns "$a" type veth peer name vb$id netns "$b"
    ip -n "$a" link set lo up
    ip -n "$b" link set lo up
    ip -n "$a" addr add 10.250.0.1/24 dev va$id
    ip -n "$b" addr add 10.250.0.2/24 dev vb$id
    ip -n "$a" link set va$id up
    ip -n "$b" link set vb$id up
    ip -n "$a" route add 255.255.255.255/32 dev va$id
    ip -n "$b" route add 255.255.255.255/32 dev vb$id
    set +e
    TOLVANE_PEER_NETNS=/run/netns/$b TOLVANE_OWN_ADDR=10.250.0.1 TOLVANE_PEER_ADDR=10.250.0.2 \
      TOLVANE_ISOLATED=1 ip netns exec "$a" "$self" --inside "$scratch" "$@"
    exit $?
    ;;
  *) usage ;;
esac
