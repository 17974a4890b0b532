#!/usr/bin/env bash
# Runs a Windows test program under Wine, as tests/lib/ runs the Linux ones.
#   wine.sh host PROGRAM ARGS...                 on the host's network
#   wine.sh isolated strict|loopback-ok PROGRAM ARGS...
#                                                in a private network namespace
#                                                with only loopback (as
#                                                tests/lib/isolated.sh)
#   wine.sh pair PROGRAM ARGS...                 in namespace a of a veth pair
#                                                (as tests/lib/pair.sh)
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
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib/netns.sh"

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
  XVFB_PID=
  if [ "${TOLVANE_WINE_X:-0}" = 1 ]; then
    start_xvfb "$scratch" 1280x1024x24 || { echo "wine.sh: Xvfb did not start" >&2; exit 1; }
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
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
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
    netns_isolation wine.sh "$fallback"
    "${ISOLATE[@]}" "$self" --inside "$scratch" "$@"
    exit $?
    ;;
  pair)
    trap 'netns_cleanup; rm -rf "$scratch"' EXIT
    netns_pair_or_exit wine.sh wine 10.250.0
    netns_pair_run "$self" --inside "$scratch" "$@"
    exit $?
    ;;
  *) usage ;;
esac
