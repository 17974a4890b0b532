#!/usr/bin/env bash
# Cross-builds Tolvane for Windows x86-64 with Debian's MinGW-w64, against a Qt
# for Windows built here from Debian's own Qt source, and with --test runs its
# tests under Wine.
#   scripts/windows.sh [--test] [--fetch | --qt-only] [-- extra ctest arguments...]
# Builds in build-windows/ and leaves there
#   tolvane-<version>-windows-x86_64.zip   the program, every DLL, plugin and
#                                          translation it needs, a README
#   tolvane-<version>-setup.exe            an NSIS installer of the same files
# Qt for Windows is built once into a cache folder outside the tree
# (TOLVANE_WINDOWS_CACHE, default /var/cache/tolvane-windows), named after the
# Qt source version and a hash of its configure line, and reused while both
# stay the same; --qt-only stops after that and prints Qt's install prefix.
# --fetch only installs the packages (with --test, the tests' too) and
# unpacks the Qt source, so that a later --qt-only touches no package.
# The Qt source is Debian's (apt-get source qt6-base, the version of the
# installed qt6-base-dev): nothing is downloaded from anywhere else.
# Installs what it needs as root. Exits 77, saying why, where it cannot: not
# root and packages missing, packages or the Qt source not to be had.
# CMAKE_BUILD_PARALLEL_LEVEL sets the jobs of Tolvane's build (default: the
# cores, 6 at most), TOLVANE_QT_JOBS those of Qt's (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

usage() {
  echo "usage: scripts/windows.sh [--test] [--fetch | --qt-only] [-- ctest arguments...]" >&2
  exit 2
}
skip() {
  echo "windows: SKIPPED: $*" >&2
  exit 77
}
say() { echo "windows: $*"; }

test=no
qt_only=no
fetch=no
ctest_extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --test) test=yes ;;
    --qt-only) qt_only=yes ;;
    --fetch) fetch=yes ;;
    --) shift; ctest_extra=("$@"); break ;;
    *) usage ;;
  esac
  shift
done
cores=$(nproc)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$((cores < 6 ? cores : 6))}
# Wine programs two at a time: each test starts a wineserver and an X server
# of its own, and a few window tests watch the clock (a one-second timer).
test_jobs=${CTEST_PARALLEL_LEVEL:-2}
qt_jobs=${TOLVANE_QT_JOBS:-$cores}
cache=${TOLVANE_WINDOWS_CACHE:-/var/cache/tolvane-windows}
triplet=x86_64-w64-mingw32
toolchain=$top/cmake/toolchains/$triplet.cmake

# ---- Debian packages ----
# The MinGW-w64 compilers (posix threads) and tools, the host's Qt (its moc,
# uic and rcc build both Qt for Windows and Tolvane), dpkg-dev for
# apt-get source, NSIS for the installer, zip for the archive, Python to
# read Qt's attribution files for the zip's licences.
need_packages=(cmake ninja-build dpkg-dev g++-mingw-w64-x86-64-posix mingw-w64-tools
               binutils-mingw-w64-x86-64 qt6-base-dev qt6-base-dev-tools
               qt6-translations-l10n nsis zip unzip xz-utils python3)
# The tests also need Wine, Xvfb with a window manager and xdotool for the
# window's runs, iproute2 for the private network namespaces, a Japanese font
# and the Linux build of tolvane-node (the end-to-end test's peer). Python
# (in the list above) also runs the flood's sender, flood.py, and the zip's
# manifest check.
if [ $test = yes ]; then
  need_packages+=(wine wine64 xvfb xauth xdotool openbox x11-utils xclip iproute2 util-linux
                  procps fonts-ipafont-gothic g++ libgtest-dev pkg-config libgl-dev qt6-qpa-plugins)
fi
missing=()
for p in "${need_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
apt=(apt-get -o DPkg::Lock::Timeout=600)
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
    skip "missing Debian packages: ${missing[*]} (as root: scripts/windows.sh installs them)"
  fi
  "${apt[@]}" update -qq || true
  say "installing ${missing[*]}"
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    skip "could not install: ${missing[*]}"
fi

# ---- Qt for Windows ----
# The configure line: a shared release Qt for MinGW, built against the host's
# Qt of the same version (its tools), with Qt's own copies of the libraries
# Windows lacks. Left out: what Tolvane does not use (network, SQL, printing,
# XML, concurrent, D-Bus, OpenGL, Vulkan, the Direct2D platform plugin and
# DirectWrite, which needs Direct2D in Qt 6.4: text is drawn with GDI, as the
# VCL programs this tool follows draw it) and
# tablet events (Debian's source drops wintab.h). QT_HOST_PATH_CMAKE_DIR:
# Debian keeps the host Qt's CMake packages under the multiarch folder, where
# -qt-host-path alone does not look.
qt_configure=(-release -shared -xplatform win32-g++ -qt-host-path /usr
              -nomake examples -nomake tests
              -no-opengl -no-dbus -no-openssl -no-icu -no-pkg-config -no-fontconfig
              -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre
              -qt-doubleconversion
              -no-feature-network -no-feature-sql -no-feature-printsupport
              -no-feature-concurrent -no-feature-xml -no-feature-tabletevent
              -no-feature-direct2d -no-feature-directwrite -no-feature-vulkan)
# The build machine's folders are mapped away in everything compiled (file
# names that __FILE__ and the debug data would hold): no path of this machine
# is inside a DLL. @SRC@ and @BUILD@ stand for the Qt source and build
# folders.
qt_compile_flags='-ffile-prefix-map=@SRC@=qtbase -ffile-prefix-map=@BUILD@=qtbase-build'
qt_source_version=$(dpkg-query -W -f='${source:Version}\n' "qt6-base-dev:$(dpkg --print-architecture)" | head -n1)
qt_key=$( (printf '%s\n' "${qt_configure[@]}" "$qt_compile_flags"; cat "$toolchain";
           "$triplet-g++-posix" -dumpfullversion) | sha256sum | cut -c1-12)
qt_dir=$cache/qt-$qt_source_version-$qt_key
qt_prefix=$qt_dir/prefix

# Adds deb-src entries beside the machine's deb entries (the same mirrors,
# suites, components and keys), for apt-get source.
add_deb_src() {
  local out=/etc/apt/sources.list.d/tolvane-deb-src
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$out.sources" ] || continue
    awk 'BEGIN { RS = ""; ORS = "" }
         { n = split($0, l, "\n"); t = ""
           for (i = 1; i <= n; i++) if (l[i] ~ /^Types:/) t = l[i]
           if (t !~ /(^|[ \t])deb([ \t]|$)/) next
           for (i = 1; i <= n; i++) {
             if (l[i] ~ /^#/) continue
             if (l[i] ~ /^Types:/) l[i] = "Types: deb-src"
             print l[i] "\n" }
           print "\n" }' "$f"
  done >"$out.sources.new"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && [ "$f" != "$out.list" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
  done >"$out.list.new"
  local ext
  for ext in sources list; do
    if [ -s "$out.$ext.new" ]; then mv "$out.$ext.new" "$out.$ext"; else rm -f "$out.$ext.new"; fi
  done
  "${apt[@]}" update -qq || true
}

# The Qt source, unpacked once into the cache (marker written last).
qt_source() {
  local src=$cache/src-$qt_source_version
  if [ ! -f "$src/unpacked" ]; then
    [ "$(id -u)" = 0 ] || skip "the Qt source is not in $cache yet (as root: scripts/windows.sh fetches it)"
    if ! apt-cache showsrc qt6-base 2>/dev/null | grep -qx "Version: $qt_source_version"; then
      say "adding deb-src entries for apt-get source"
      add_deb_src
    fi
    rm -rf "$src"
    mkdir -p "$src"
    (cd "$src" && "${apt[@]}" source -qq "qt6-base=$qt_source_version" >/dev/null 2>&1) ||
      skip "apt-get source qt6-base=$qt_source_version failed (no deb-src for it)"
    touch "$src/unpacked"
  fi
  qt_src=$(ls -d "$src"/qt6-base-*/)
  qt_src=${qt_src%/}
}

build_qt() {
  [ -f "$qt_dir/complete" ] && return 0
  [ -w "$cache" ] || mkdir -p "$cache" 2>/dev/null ||
    skip "cannot write $cache for Qt for Windows (as root it can)"
  exec 9>"$cache/lock"
  flock 9
  if [ ! -f "$qt_dir/complete" ]; then
    qt_source
    say "building Qt $qt_source_version for Windows into $qt_dir ($qt_jobs jobs; once)"
    rm -rf "$qt_dir"
    mkdir -p "$qt_dir/build"
    # The toolchain file is copied so that the cache depends on nothing in
    # this tree.
    cp "$toolchain" "$qt_dir/toolchain.cmake"
    local start=$SECONDS
    local flags=${qt_compile_flags//@SRC@/$qt_src}
    flags=${flags//@BUILD@/$qt_dir/build}
    (
      cd "$qt_dir/build"
      "$qt_src/configure" -prefix "$qt_prefix" "${qt_configure[@]}" -- \
        -DCMAKE_TOOLCHAIN_FILE="$qt_dir/toolchain.cmake" \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >"$qt_dir/configure.log" 2>&1 ||
        { tail -n 40 "$qt_dir/configure.log" >&2; exit 1; }
      cmake --build . --parallel "$qt_jobs" >"$qt_dir/build.log" 2>&1 ||
        { grep -B2 -A12 'FAILED:' "$qt_dir/build.log" | head -n 60 >&2; exit 1; }
      cmake --install . >"$qt_dir/install.log" 2>&1 || { tail -n 20 "$qt_dir/install.log" >&2; exit 1; }
    ) || { echo "windows: building Qt for Windows failed (logs in $qt_dir)" >&2; exit 1; }
    rm -rf "$qt_dir/build"
    # Qt's licence (it goes into the zip) and Qt's Japanese texts (the
    # host's qt6-translations-l10n, the same version), beside the build.
    cp "$qt_src/LICENSES/LGPL-3.0-only.txt" "$qt_prefix/"
    mkdir -p "$qt_prefix/translations"
    cp /usr/share/qt6/translations/qtbase_ja.qm "$qt_prefix/translations/"
    say "Qt for Windows built in $((SECONDS - start)) s"
    touch "$qt_dir/complete"
  fi
  flock -u 9
}

if [ $fetch = yes ]; then
  if [ ! -f "$qt_dir/complete" ]; then
    [ -w "$cache" ] || mkdir -p "$cache" 2>/dev/null ||
      skip "cannot write $cache for Qt for Windows (as root it can)"
    qt_source
  fi
  say "packages and the Qt source are in place"
  exit 0
fi
build_qt
if [ $qt_only = yes ]; then
  echo "$qt_prefix"
  exit 0
fi
echo "$qt_prefix" >"$cache/qt-prefix" 2>/dev/null || true

# ---- Build Tolvane ----
build=build-windows
testing=OFF
[ $test = yes ] && testing=ON
version=$(sed -n 's/^project(Tolvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# As for build/: a folder without build.ninja is a configure that failed or
# was cut short, and is configured afresh.
fresh=()
[ -f "$build/build.ninja" ] || fresh=(--fresh)
# A folder configured against another Qt for Windows (its configure line
# changed) holds that Qt's packages in its cache: configured afresh too.
if [ -f "$build/CMakeCache.txt" ] && grep -q '^Qt6_DIR:' "$build/CMakeCache.txt" &&
  ! grep -qxF "Qt6_DIR:PATH=$qt_prefix/lib/cmake/Qt6" "$build/CMakeCache.txt"; then
  fresh=(--fresh)
fi
# The tests' inputs: the zip (made below), a Wine prefix to copy for each run
# and the Linux tolvane-node, the end-to-end tests' peer.
template=$PWD/$build/wine-template
zip_path=$PWD/$build/tolvane-$version-windows-x86_64.zip
linux_node=$PWD/build/tools/node/tolvane-node
test_inputs=()
if [ $test = yes ]; then
  test_inputs=(-DTOLVANE_ZIP="$zip_path" -DTOLVANE_WINE_TEMPLATE="$template"
               -DTOLVANE_LINUX_NODE="$linux_node")
fi
# The mingw presets (CMakePresets.json: build-windows/, the toolchain file,
# the host's Qt tools), which take Qt for Windows from TOLVANE_WINDOWS_QT.
TOLVANE_WINDOWS_QT=$qt_prefix cmake "${fresh[@]}" --preset mingw -DBUILD_TESTING=$testing \
  "${test_inputs[@]}" >"$build.configure.log" 2>&1 ||
  { tail -n 30 "$build.configure.log" >&2; exit 1; }
rm -f "$build.configure.log"
cmake --build --preset mingw --parallel "$jobs"

# ---- The zip: windeployqt's layout ----
# The program beside the DLLs it imports (Qt's and the compiler's run-time),
# the platform plugin and the Windows styles in folders of their own, Qt's
# Japanese texts in translations/, and a qt.conf that tells Qt so.
name=tolvane-$version-windows-x86_64
stage=$build/stage/$name
rm -rf "$build/stage"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$stage/licenses"
objdump=$triplet-objdump
strip=$triplet-strip
runtime_dirs=("$qt_prefix/bin")
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  runtime_dirs+=("$(dirname "$("$triplet-g++-posix" -print-file-name="$dll")")")
done
cp "$build/tolvane.exe" "$stage/"
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$qt_prefix/translations/qtbase_ja.qm" "$stage/translations/"
cp packaging/windows/qt.conf packaging/windows/README.txt "$stage/"
# The licences of what the zip holds: Tolvane's (MIT), Qt's (LGPL 3, which
# is the GPL 3 with additional permissions, so the GPL 3's text too), the GCC
# run-time libraries' (libgcc, libstdc++: the GPL 3 with the GCC Runtime
# Library Exception) and winpthreads' notices, the latter two from the
# copyright files of Debian's MinGW-w64 packages that the DLLs come from.
gcc_copyright=/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
[ -f "$gcc_copyright" ] || gcc_copyright=/usr/share/doc/gcc-mingw-w64-base/copyright
mingw_copyright=/usr/share/doc/mingw-w64-common/copyright
cp LICENSE "$stage/licenses/Tolvane-MIT.txt"
cp "$qt_prefix/LGPL-3.0-only.txt" "$stage/licenses/Qt-LGPL-3.0-only.txt"
cp /usr/share/common-licenses/GPL-3 "$stage/licenses/GPL-3.0.txt"
{
  echo "libgcc_s_seh-1.dll and libstdc++-6.dll are parts of GCC's run-time library:"
  echo "the GNU General Public License version 3 (GPL-3.0.txt) with the following"
  echo "exception. (From $gcc_copyright.)"
  echo
  awk '/^GCC RUNTIME LIBRARY EXCEPTION$/ { p = 1 } p { print } p && /the license of GCC\.$/ { exit }' \
    "$gcc_copyright"
} >"$stage/licenses/GCC-runtime-library-exception.txt"
{
  echo "libwinpthread-1.dll is the MinGW-w64 project's winpthreads. Its notices, from"
  echo "$mingw_copyright:"
  echo
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /^Files:[^\n]*winpthreads\// && !/tests_pthread/ { print; next }
       /^License: (expat|BSD-3-clause)\n/ { print }' "$mingw_copyright"
} >"$stage/licenses/winpthreads.txt"
# The third-party code that Qt compiles into the DLLs of the zip, by the Ids
# of the Qt source's qt_attribution.json files, and the DLL each is in. The
# configure line above decides the list: Qt's own zlib, PCRE2 (with its JIT
# on x86-64), double-conversion, the hash, CBOR and easing code and the
# Unicode data in Qt Core; FreeType (with its zlib, BDF and PCF parts),
# HarfBuzz, libpng, md4c, the sRGB profile (a resource) and the code Qt Gui
# took from others in Qt Gui. Not libjpeg: that is the qjpeg plugin, which
# the zip does not hold; nor Network's, OpenGL's, Vulkan's, Qt Test's or
# other platforms' parts, which are not built or not shipped.
qt_parts=(doubleconversion:Qt6Core pcre2:Qt6Core pcre2-sljit:Qt6Core zlib:Qt6Core
          md4:Qt6Core md5:Qt6Core sha1:Qt6Core sha3_endian:Qt6Core sha3_keccak:Qt6Core
          rfc6234:Qt6Core blake2:Qt6Core tinycbor:Qt6Core easing:Qt6Core siphash:Qt6Core
          unicode-character-database:Qt6Core unicode-cldr:Qt6Core
          freetype:Qt6Gui freetype-zlib:Qt6Gui freetype-bdf:Qt6Gui freetype-pcf:Qt6Gui
          harfbuzz-ng:Qt6Gui libpng:Qt6Gui md4c:Qt6Gui icc-sRGB-color-profile:Qt6Gui
          grayraster:Qt6Gui smooth-scaling-algorithm:Qt6Gui xserverhelper:Qt6Gui aglfn:Qt6Gui)
# Each as licenses/Qt-3rdparty-<Id>.txt (its name, version, licence and
# copyright from the attribution file, then the licence text it names), and
# an index of them all, licenses/Qt-3rdparty.txt.
qt_source
python3 - "$qt_src" "$stage/licenses" "${qt_parts[@]}" <<'PY' ||
import json
import os
import sys

src, out, parts = sys.argv[1], sys.argv[2], sys.argv[3:]
found = {}
for top, _, files in os.walk(os.path.join(src, "src")):
    if "qt_attribution.json" in files:
        # Some attribution files hold line breaks inside their strings.
        with open(os.path.join(top, "qt_attribution.json"), encoding="utf-8") as f:
            entries = json.loads(f.read(), strict=False)
        for e in entries if isinstance(entries, list) else [entries]:
            found[e["Id"]] = (top, e)
index = [
    "The third-party code that Qt 6 compiles into the DLLs of this folder, each",
    "part's licence in the file named (from Qt's qt_attribution.json files).",
    "",
]
for part in parts:
    pid, dll = part.split(":")
    if pid not in found:
        sys.exit(f"no qt_attribution.json entry {pid} in {src}")
    top, e = found[pid]
    version = e.get("Version", "")
    licence = e.get("License", "")
    name = f"Qt-3rdparty-{pid}.txt"
    texts = e.get("LicenseFile", [])
    texts = [texts] if isinstance(texts, str) else texts
    with open(os.path.join(out, name), "w", encoding="utf-8") as f:
        f.write(f"{e['Name']}\nVersion: {version or '(none given)'}\nIn: {dll}.dll\n"
                f"Licence: {licence}\n\n")
        f.write(e.get("Copyright", "").strip() + "\n")
        for t in texts:
            with open(os.path.join(top, t), encoding="utf-8", errors="replace") as lf:
                f.write("\n" + lf.read())
    index.append(f"{e['Name']}")
    index.append(f"    {'version ' + version + ', ' if version else ''}in {dll}.dll: {licence} ({name})")
with open(os.path.join(out, "Qt-3rdparty.txt"), "w", encoding="utf-8") as f:
    f.write("\n".join(index) + "\n")
PY
  { echo "windows: cannot write the notices of Qt's third-party parts" >&2; exit 1; }
for f in "$stage"/licenses/GCC-runtime-library-exception.txt "$stage"/licenses/winpthreads.txt; do
  [ "$(wc -l <"$f")" -gt 10 ] || { echo "windows: no licence text found for $f" >&2; exit 1; }
done
imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }
# The DLLs the program and its plugins import, and theirs in turn, from Qt
# and the compiler's run-time; everything else is the system's.
todo=("$stage/tolvane.exe" "$stage/platforms/qwindows.dll" "$stage/styles/qwindowsvistastyle.dll")
while [ ${#todo[@]} -gt 0 ]; do
  file=${todo[0]}
  todo=("${todo[@]:1}")
  for dll in $(imports "$file"); do
    [ -e "$stage/$dll" ] && continue
    for dir in "${runtime_dirs[@]}"; do
      if [ -f "$dir/$dll" ]; then
        cp "$dir/$dll" "$stage/"
        todo+=("$stage/$dll")
        break
      fi
    done
  done
done
find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec "$strip" --strip-unneeded {} +
(cd "$build/stage" && rm -f "../$name.zip" && zip -qr -X "../$name.zip" "$name")
say "built $build/$name.zip"

# ---- Import check ----
# Every DLL that a program or DLL of the zip imports is in the zip, or is one
# that Windows 10 itself has.
# (The api-ms-win-* names are Windows' API sets, there since Windows 8.)
system_dlls=" $(echo advapi32.dll api-ms-win-core-synch-l1-2-0.dll api-ms-win-core-winrt-l1-1-0.dll \
  api-ms-win-core-winrt-string-l1-1-0.dll authz.dll comdlg32.dll d3d11.dll d3d9.dll dwmapi.dll \
  dxgi.dll gdi32.dll imm32.dll kernel32.dll mpr.dll msvcrt.dll netapi32.dll ole32.dll oleaut32.dll \
  shcore.dll shell32.dll shlwapi.dll user32.dll userenv.dll uxtheme.dll version.dll winmm.dll \
  winspool.drv ws2_32.dll wtsapi32.dll) "
bad=0
while IFS= read -r -d '' file; do
  for dll in $(imports "$file"); do
    lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
    if [ ! -e "$stage/$dll" ] && [ -z "$(find "$stage" -maxdepth 1 -iname "$dll")" ] &&
      [[ $system_dlls != *" $lower "* ]]; then
      echo "windows: ${file#"$stage"/} imports $dll, which is neither in the zip nor Windows'" >&2
      bad=1
    fi
  done
done < <(find "$stage" \( -name '*.exe' -o -name '*.dll' \) -print0)
[ "$bad" = 0 ] || exit 1
# A GUI-subsystem program (no console window) with its icon and version.
headers=$("$objdump" -p "$stage/tolvane.exe")
grep -q '^Subsystem[[:space:]]*00000002' <<<"$headers" ||
  { echo "windows: tolvane.exe is not a GUI-subsystem program" >&2; exit 1; }
say "import check passed: every DLL imported is in the zip or Windows' own"

# ---- The installer (NSIS) ----
# The zip's files as two lists for the installer: what to install, folder by
# folder, and what its uninstaller removes (those files, then each folder
# if it is empty, the deepest first): never a whole folder.
files_nsh=$PWD/$build/installer-files.nsh
unfiles_nsh=$PWD/$build/uninstaller-files.nsh
winpath() { printf '%s' "$1" | tr / '\\'; }
{
  echo "; The zip's files (scripts/windows.sh writes this)."
  (cd "$stage" && find . -type d -printf '%P\n' | LC_ALL=C sort) | while IFS= read -r d; do
    echo "SetOutPath \"\$INSTDIR${d:+\\$(winpath "$d")}\""
    (cd "$stage/${d:-.}" && find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort) |
      while IFS= read -r f; do echo "File \"$PWD/$stage/${d:+$d/}$f\""; done
  done
} >"$files_nsh"
{
  echo "; The zip's files and folders (scripts/windows.sh writes this)."
  (cd "$stage" && find . -type f -printf '%P\n' | LC_ALL=C sort) |
    while IFS= read -r f; do echo "Delete \"\$INSTDIR\\$(winpath "$f")\""; done
  (cd "$stage" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort -r) |
    while IFS= read -r d; do echo "RMDir \"\$INSTDIR\\$(winpath "$d")\""; done
} >"$unfiles_nsh"
setup=$build/tolvane-$version-setup.exe
rm -f "$setup"
makensis -V2 -DVERSION="$version" -DFILES="$files_nsh" -DUNFILES="$unfiles_nsh" \
  -DICON="$PWD/packaging/windows/tolvane.ico" \
  -DOUTFILE="$PWD/$setup" packaging/windows/tolvane.nsi >"$build/makensis.log" 2>&1 ||
  { tail -n 20 "$build/makensis.log" >&2; exit 1; }
say "built $setup"
[ $test = yes ] || exit 0

# ---- Tests under Wine ----
# Every test runs its Windows programs under Wine, inside private network
# namespaces (tests/windows/wine.sh, tests/e2e/run.sh), which need root.
[ "$(id -u)" = 0 ] || skip "the tests under Wine run in private network namespaces, which need root"
# The Linux tolvane-node, the end-to-end tests' peer, from build/.
scripts/setup.sh --target tolvane-node >/dev/null
# A Wine prefix made once per build folder, copied for each test run.
# Its user folders (Documents, Desktop, ...) are made real folders: Wine
# links them to the home folder, where an installer under test would write.
if [ ! -f "$template/system.reg" ]; then
  say "making a Wine prefix for the tests"
  rm -rf "$template" "$template.tmp" "$template.new"
  mkdir -p "$template.tmp"
  WINEPREFIX=$template.new WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' \
    TMPDIR=$template.tmp wineboot -i >/dev/null 2>&1 || skip "Wine cannot make a prefix here"
  WINEPREFIX=$template.new TMPDIR=$template.tmp wineserver -w
  find "$template.new/drive_c/users" -mindepth 2 -maxdepth 2 -type l -exec sh -c 'rm "$1" && mkdir "$1"' _ {} \;
  rm -rf "$template.tmp"
  mv "$template.new" "$template"
fi
start=$SECONDS
# The mingw test preset (each test's Wine prefix a copy of $template).
ctest --preset mingw --parallel "$test_jobs" "${ctest_extra[@]}"
say "tests under Wine took $((SECONDS - start)) s"
