#!/usr/bin/env bash
# The Debian package, end to end:
#   1. builds it with CPack from the build tree's own binaries, into a scratch
#      folder (the build tree's packages are left alone);
#   2. lintian finds no error in it, no missing hardening and no program
#      without a manual page; dpkg-deb -I shows its name, section,
#      maintainer, run-time dependencies and recommendations;
#   3. dpkg-deb -x unpacks it; the menu entry, the icons and the AppStream
#      metadata are where they belong, and desktop-file-validate and
#      appstreamcli validate (without the network) pass on them; the
#      copyright file holds LICENSE's MIT text;
#   4. the unpacked program, started the way the menu entry starts it, shows
#      its window under Xvfb inside a private network namespace (it binds the
#      UECS ports 16520, 16521 and 16529, which must never happen on the
#      host's network in a test), works in the home folder, and exits 0 on
#      SIGTERM.
# Usage: package_test.sh BUILD_DIR SCRATCH_DIR CPACK
# Exits 77 (skipped) where a tool it needs is missing, saying which.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

id=io.github.tolvane.Tolvane

# ---- Phase 2: inside the private network namespace (see the end). ----
if [ "${1:-}" = --in-netns ]; then
  root=$2 scratch=$3
  home=$scratch/home
  # An Xvfb of its own, on its abstract socket only (see start_xvfb).
  XVFB_PID=
  app=
  cleanup() {
    [ -n "$app" ] && kill -KILL "$app" 2>/dev/null || true
    [ -z "$XVFB_PID" ] || kill -TERM "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
  }
  trap cleanup EXIT
  start_xvfb "$scratch" 1280x900x24 || { echo "FAIL: Xvfb did not start:"; cat "$scratch/xvfb.log"; exit 1; }
  # The menu entry's command (checked against the installed file in phase 1),
  # with the unpacked bin folder first on PATH, and a scratch home folder.
  HOME=$home PATH="$root/usr/bin:$PATH" QT_QPA_PLATFORM=xcb \
    sh -c 'cd && exec tolvane' >"$scratch/tolvane.log" 2>&1 &
  app=$!
  win=
  for _ in $(seq 150); do
    win=$(xdotool search --onlyvisible --name '^Tolvane' 2>/dev/null | head -n1) || true
    [ -n "$win" ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$win" ]; then
    echo "FAIL: no visible window named Tolvane (the program ended, or 15 s passed). Program output:"
    cat "$scratch/tolvane.log"
    exit 1
  fi
  echo "ok: window $win: $(xdotool getwindowname "$win")"
  cwd=$(readlink "/proc/$app/cwd")
  if [ "$cwd" != "$home" ]; then
    echo "FAIL: the program works in $cwd, not in the home folder $home"
    exit 1
  fi
  echo "ok: works in the home folder, where receive.txt goes"
  # WM_CLASS must match the entry's StartupWMClass.
  if command -v xprop >/dev/null; then
    class=$(xprop -id "$win" WM_CLASS)
    case $class in
      *'"tolvane"'*) echo "ok: $class" ;;
      *) echo "FAIL: $class does not name tolvane (StartupWMClass)"; exit 1 ;;
    esac
  fi
  terminate "$app"
  app=
  if [ "$status" -ne 0 ]; then
    echo "FAIL: exit status $status after SIGTERM (expected 0). Program output:"
    cat "$scratch/tolvane.log"
    exit 1
  fi
  echo "ok: exited 0 on SIGTERM"
  exit 0
fi

# ---- Phase 1: on the host. ----
build=$1 scratch=$2 cpack=$3

need dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev lintian:lintian desktop-file-validate:desktop-file-utils \
  appstreamcli:appstream Xvfb:xvfb xdotool:xdotool xprop:x11-utils unshare:util-linux ip:iproute2 \
  "$cpack:cmake"
netns_can_isolate || skip "cannot make a private network namespace (unshare -n needs root); the program must not bind the UECS ports on the host's network"
[ -f "$build/CPackConfig.cmake" ] || fail "$build/CPackConfig.cmake is missing (packaging/ not configured?)"

rm -rf "$scratch"
mkdir -p "$scratch/home"
echo "== cpack"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log"; fail "cpack failed"; }
debs=("$scratch"/out/tolvane_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { cat "$scratch/cpack.log"; fail "expected one tolvane_*.deb in $scratch/out"; }
deb=${debs[0]}
echo "ok: $(basename "$deb")"

echo "== lintian"
# Errors fail the test, and so do the tags of missing hardening (the build
# takes dpkg-buildflags' flags) and of a program without a manual page; other
# warnings and information are shown only. No tag is suppressed. (lintian
# says that running as root is not recommended; that is harmless here.)
lint=$(lintian --display-info --tag-display-limit 0 --fail-on error "$deb" 2>&1) && lrc=0 || lrc=$?
printf '%s\n' "$lint" | grep -v 'running with root privileges' || true
[ "$lrc" -eq 0 ] || fail "lintian reports errors (exit status $lrc)"
if printf '%s\n' "$lint" | grep -Eq '^[EWI]: [^ ]+: (hardening-[a-z-]+|no-manual-page) '; then
  fail "lintian: $(printf '%s\n' "$lint" | grep -E ': (hardening-|no-manual-page)' | tr '\n' ';')"
fi
echo "ok: no lintian errors, no missing hardening or manual page"

echo "== dpkg-deb -I"
info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tolvane ] || fail "Package: $(field Package)"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# names FIELD PACKAGE...: the control field FIELD names each PACKAGE.
names() {
  local name=$1 value dep
  shift
  value=$(field "$name")
  for dep; do
    case ", $value," in
      *", $dep "* | *", $dep,"*) ;;
      *) echo "$info"; fail "$name does not name $dep: $value" ;;
    esac
  done
  echo "ok: $name: $value"
}
names Depends libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins fonts-ipafont-gothic \
  hicolor-icon-theme libc6
# Qt's Wayland plugin, for a Wayland session without Xwayland.
names Recommends qt6-wayland

echo "== dpkg-deb -x"
root=$scratch/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/tolvane usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/$id.svg usr/share/man/man1/tolvane.1.gz \
         usr/bin/tolvane-node usr/share/man/man1/tolvane-node.1.gz \
         usr/bin/tolvane-cli usr/share/man/man1/tolvane-cli.1.gz \
         usr/share/doc/tolvane/examples/tolvane-cli.service \
         usr/share/doc/tolvane/examples/tolvane-publish.service \
         usr/share/doc/tolvane/examples/message.xml \
         usr/share/doc/tolvane/copyright usr/share/doc/tolvane/changelog.gz; do
  [ -f "$root/$f" ] || fail "not in the package: /$f"
done
[ -x "$root/usr/bin/tolvane" ] || fail "/usr/bin/tolvane is not executable"
for size in 16 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$png" ] || fail "not in the package: ${png#"$root"}"
  # The PNG header: the signature, then IHDR's width and height (big-endian).
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$(head -c8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "${png#"$root"} is no PNG"
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "${png#"$root"} is ${w}x${h}"
done
echo "ok: the three programs and their manual pages, menu entry, metadata, SVG and six PNG icons of the right sizes"
# The README's Install list names every file of the package: by its path or
# its name, the icons by their folder.
missing=
while read -r f; do
  case $f in /usr/share/icons/hicolor/*) continue ;; esac
  grep -qF -- "$f" "$(dirname "$0")/../../README.md" || grep -qF -- "${f##*/}" "$(dirname "$0")/../../README.md" ||
    missing+=" $f"
done < <(cd "$root" && find . -type f -o -type l | sed 's/^\.//' | sort)
[ -z "$missing" ] || fail "the README's Install list leaves out:$missing"
echo "ok: the README's Install list names every file of the package"

echo "== the licence"
# The copyright file (Debian's machine-readable format) holds the MIT text of
# the tree's LICENSE word for word: its stand-alone "License: MIT" paragraph,
# each line indented by one space and an empty line written " .", and the
# holder LICENSE names.
licence=$(dirname "$0")/../../LICENSE
copyright=$root/usr/share/doc/tolvane/copyright
awk -v RS= '/^License: MIT\n/' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' >"$scratch/copyright.mit"
sed -n '/^Permission is hereby granted/,$p' "$licence" >"$scratch/LICENSE.mit"
[ -s "$scratch/LICENSE.mit" ] || fail "$licence holds no MIT permission notice"
diff -u "$scratch/LICENSE.mit" "$scratch/copyright.mit" ||
  fail "/usr/share/doc/tolvane/copyright does not hold LICENSE's MIT text (the differences above)"
holder=$(sed -n 's/^Copyright (c) //p' "$licence")
grep -qxF "Copyright: $holder" "$copyright" || fail "/usr/share/doc/tolvane/copyright does not name $holder"
echo "ok: /usr/share/doc/tolvane/copyright holds LICENSE's MIT text and its holder, $holder"

echo "== desktop-file-validate, appstreamcli validate --no-net"
desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
key() { sed -n "/^\[Desktop Entry\]/,/^\[/s/^$1=//p" "$desktop"; }
[ "$(key Icon)" = "$id" ] || fail "Icon=$(key Icon), expected $id"
# Phase 2 runs this very command; a change here must be made there too.
[ "$(key Exec)" = 'sh -c "cd && exec tolvane"' ] || fail "Exec=$(key Exec) is not the command this test runs"
grep -q '^Name\[ja\]=' "$desktop" && grep -q '^Comment\[ja\]=' "$desktop" || fail "no Japanese Name or Comment"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$root/usr/share/metainfo/$id.metainfo.xml" \
  || fail "the metainfo does not launch $id.desktop"
echo "ok: both valid"

echo "== the program, under Xvfb, in a private network namespace"
"${NETNS_ISOLATED[@]}" "$0" --in-netns "$root" "$scratch"
rm -rf "$scratch"
echo "package test passed"
