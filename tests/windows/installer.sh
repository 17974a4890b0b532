#!/usr/bin/env bash
# The installer under Wine, as a user runs it (silently here, /S), and its
# uninstaller as Windows' list of programs starts it:
#   - a folder that holds someone else's files is refused (status 2) and
#     left as it was;
#   - into a new folder of the user's choice (/D=): every file of the zip
#     (Tolvane's licence among them), a Start-menu entry that starts it in
#     Documents\Tolvane, and the uninstaller in Windows' list of programs;
#   - installing elsewhere beside it is refused; run again without a folder,
#     it updates that install in place (found through its uninstall key),
#     keeping the user's files there;
#   - the uninstaller removes exactly what was installed: the user's file
#     beside the program stays (and so its folder), the other files of the
#     folder above are untouched, Documents\Tolvane keeps receive.txt;
#   - installed into the default folder and uninstalled, nothing is left.
#   installer.sh SETUP.EXE ZIP WINE_TEMPLATE
# A private network namespace with only loopback and a Wine prefix of its
# own; nothing outlives the run. Exit 77 where no namespace can be made.
set -u
setup=$1 zip=$2 template=$3
NAME=installer
source "$(dirname "$0")/../lib/netns.sh"
if [ "${4:-}" != --inside ]; then
  netns_can_isolate || { echo "installer.sh: SKIPPED: cannot make a network namespace (needs root)"; exit 77; }
  exec "${NETNS_ISOLATED[@]}" "$0" "$setup" "$zip" "$template" --inside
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
user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -n1)
home=$WINEPREFIX/drive_c/users/$user
dir=$home/AppData/Local/Programs/Tolvane
link=$home/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Tolvane.lnk
work=$home/Documents/Tolvane

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane'
tools=$WINEPREFIX/drive_c/Tools
mine=$tools/Tolvane

# setup ARGS...: the installer; its status into RC.
setup() {
  RC=0
  wine "$setup" /S "$@" || RC=$?
}
# uninstall FOLDER: the uninstaller there, as the list of programs starts it
# (it copies itself away and runs from there): waits for every Wine program.
uninstall() {
  wine "$1/uninstall.exe" /S || fail "the uninstaller did not start (status $?)"
  wineserver -w
}
# same_as_zip FOLDER: every file of the zip in FOLDER, the same bytes.
mkdir -p "$scratch/zip"
unzip -q "$zip" -d "$scratch/zip"
root=$(ls -d "$scratch/zip"/*/)
zip_files=$(cd "$root" && find . -type f | wc -l)
same_as_zip() {
  local f rel
  while IFS= read -r -d '' f; do
    rel=${f#"$root"}
    cmp -s "$f" "$1/$rel" || fail "expected $rel of the zip in ${1#"$WINEPREFIX"/}; it is missing or differs"
  done < <(find "$root" -type f -print0)
}
install_location() {
  wine reg query "$key" /v InstallLocation 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *InstallLocation *REG_SZ *//p'
}
# listing FOLDER: its files and folders, relative, sorted.
listing() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' '); }

# ---- a folder with someone else's files ----
mkdir -p "$tools"
printf 'other\r\n' >"$tools/other.dll"
printf 'theirs\r\n' >"$tools/README.txt"
before=$(listing "$tools")
setup '/D=C:\Tools'
[ "$RC" = 2 ] || fail "expected the installer to refuse C:\\Tools, which holds other files (status 2); status $RC"
[ "$(listing "$tools")" = "$before" ] && [ "$(cat "$tools/README.txt")" = $'theirs\r' ] ||
  fail "expected C:\\Tools as it was; it holds: $(listing "$tools")"
if wine reg query "$key" >/dev/null 2>&1; then fail "expected no uninstall key after a refused install"; fi
echo "ok: a folder holding other files is refused (status 2) and left as it was"

# ---- into a new folder ----
setup '/D=C:\Tools\Tolvane'
[ "$RC" = 0 ] || fail "expected the installer to install into the new C:\\Tools\\Tolvane; status $RC"
same_as_zip "$mine"
cmp -s "$(dirname "$0")/../../LICENSE" "$mine/licenses/Tolvane-MIT.txt" ||
  fail "expected Tolvane's licence, LICENSE, installed as licenses\\Tolvane-MIT.txt"
[ -f "$link" ] || fail "expected the Start-menu entry $link"
[ -d "$work" ] || fail "expected the working folder ${work#"$WINEPREFIX"/}"
[ "$(install_location)" = 'C:\Tools\Tolvane' ] ||
  fail "expected $key naming C:\\Tools\\Tolvane; it names \"$(install_location)\""
wine reg query "$key" /v UninstallString 2>/dev/null | grep -q 'uninstall.exe' ||
  fail "expected $key with an UninstallString"
echo "ok: the zip's $zip_files files in C:\\Tools\\Tolvane, a Start-menu entry, Documents\\Tolvane, the list of programs"

# ---- one install per user: elsewhere is refused, again updates it ----
setup '/D=C:\Elsewhere'
[ "$RC" = 2 ] || fail "expected the installer to refuse a second install in C:\\Elsewhere (status 2); status $RC"
[ -z "$(ls -A "$WINEPREFIX/drive_c/Elsewhere" 2>/dev/null)" ] || fail "expected nothing in C:\\Elsewhere"
printf 'record\r\n' >"$mine/receive.txt"
printf 'changed\r\n' >"$mine/qt.conf"
setup
[ "$RC" = 0 ] || fail "expected the installer to update the install in C:\\Tools\\Tolvane; status $RC"
same_as_zip "$mine"
[ "$(cat "$mine/receive.txt")" = $'record\r' ] || fail "expected the user's receive.txt beside the program kept"
[ ! -e "$dir" ] || fail "expected no install in the default folder; ${dir#"$WINEPREFIX"/} exists"
[ "$(install_location)" = 'C:\Tools\Tolvane' ] || fail "expected the key to name C:\\Tools\\Tolvane still"
echo "ok: a second folder is refused; run again, the installer updates C:\\Tools\\Tolvane in place and keeps receive.txt there"

# ---- uninstall: exactly what was installed ----
printf 'record\r\n' >"$work/receive.txt"
uninstall "$mine"
[ "$(listing "$mine")" = "./receive.txt " ] ||
  fail "expected only the user's receive.txt left in C:\\Tools\\Tolvane; it holds: $(listing "$mine")"
left=$(printf '%s\n' ./README.txt ./other.dll ./Tolvane ./Tolvane/receive.txt | LC_ALL=C sort | tr '\n' ' ')
[ "$(listing "$tools")" = "$left" ] && [ "$(cat "$tools/other.dll")" = $'other\r' ] ||
  fail "expected C:\\Tools's other files untouched; it holds: $(listing "$tools")"
[ ! -e "$link" ] || fail "expected the uninstaller to remove the Start-menu entry"
[ "$(cat "$work/receive.txt")" = $'record\r' ] || fail "expected Documents\\Tolvane\\receive.txt kept"
if wine reg query "$key" >/dev/null 2>&1; then fail "expected $key removed"; fi
echo "ok: the uninstaller removes what it installed and nothing else: receive.txt beside the program, C:\\Tools's files and Documents\\Tolvane stay"

# ---- the default folder, installed and uninstalled: nothing left ----
setup
[ "$RC" = 0 ] || fail "expected the installer to install into the default folder; status $RC"
same_as_zip "$dir"
uninstall "$dir"
[ ! -e "$dir" ] || fail "expected the uninstaller to remove ${dir#"$WINEPREFIX"/}; it holds: $(listing "$dir")"
[ ! -e "$link" ] || fail "expected the uninstaller to remove the Start-menu entry"
if wine reg query "$key" >/dev/null 2>&1; then fail "expected $key removed"; fi
echo "ok: installed into ${dir#"$WINEPREFIX"/} and uninstalled, nothing of it is left"
