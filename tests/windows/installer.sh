#!/usr/bin/env bash
# The installer under Wine, as a user runs it (silently here, /S): it puts
# the program and every file of the zip under %LOCALAPPDATA%\Programs\Tolvane,
# a Start-menu entry that starts it in Documents\Tolvane, and an uninstaller
# in Windows' list of programs; the uninstaller removes the program and the
# entry and keeps the working folder with the user's receive.txt.
#   installer.sh SETUP.EXE ZIP WINE_TEMPLATE
# A private network namespace with only loopback and a Wine prefix of its
# own; nothing outlives the run. Exit 77 where no namespace can be made.
set -u
setup=$1 zip=$2 template=$3
if [ "${4:-}" != --inside ]; then
  unshare -n true 2>/dev/null || { echo "installer.sh: SKIPPED: cannot make a network namespace (needs root)"; exit 77; }
  exec unshare -n "$0" "$setup" "$zip" "$template" --inside
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-setup.XXXXXX")
mkdir -p "$scratch/tmp"
export WINEPREFIX=$scratch/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' \
  TMPDIR=$scratch/tmp HOME=$scratch
unset DISPLAY
trap 'wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; rm -rf "$scratch"' EXIT
cp -al "$template" "$WINEPREFIX"
rm -f "$WINEPREFIX"/*.reg
cp -a "$template"/*.reg "$WINEPREFIX"/
fail() {
  echo "FAIL (installer): $*"
  exit 1
}
user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -n1)
home=$WINEPREFIX/drive_c/users/$user
dir=$home/AppData/Local/Programs/Tolvane
link=$home/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Tolvane.lnk
work=$home/Documents/Tolvane

wine "$setup" /S || fail "the installer ended with status $?"
# Every file of the zip, the same bytes.
mkdir -p "$scratch/zip"
unzip -q "$zip" -d "$scratch/zip"
root=$(ls -d "$scratch/zip"/*/)
while IFS= read -r -d '' f; do
  rel=${f#"$root"}
  cmp -s "$f" "$dir/$rel" || fail "expected $rel of the zip in the installed folder; it is missing or differs"
done < <(find "$root" -type f -print0)
echo "ok: the zip's $(find "$root" -type f | wc -l) files are installed in ${dir#"$WINEPREFIX"/}"
[ -f "$link" ] || fail "expected the Start-menu entry $link"
[ -d "$work" ] || fail "expected the working folder ${work#"$WINEPREFIX"/}"
echo "ok: a Start-menu entry and the working folder Documents\\Tolvane"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane'
wine reg query "$key" /v UninstallString 2>/dev/null | grep -q 'uninstall.exe' ||
  fail "expected $key with an UninstallString"
echo "ok: Tolvane in the list of programs, with its uninstaller"

# The user's receive.txt in the working folder, then the uninstaller.
printf 'record\r\n' >"$work/receive.txt"
wine "$dir/uninstall.exe" /S _?="$(winepath -w "$dir" 2>/dev/null)" || fail "the uninstaller ended with status $?"
[ ! -e "$dir/tolvane.exe" ] || fail "expected the uninstaller to remove tolvane.exe"
[ -z "$(find "$dir" -name '*.dll' 2>/dev/null)" ] || fail "expected the uninstaller to remove the DLLs"
[ ! -e "$link" ] || fail "expected the uninstaller to remove the Start-menu entry"
[ "$(cat "$work/receive.txt")" = $'record\r' ] || fail "expected the user's receive.txt kept"
if wine reg query "$key" >/dev/null 2>&1; then fail "expected $key removed"; fi
echo "ok: the uninstaller removes the program and its entry and keeps Documents\\Tolvane\\receive.txt"
