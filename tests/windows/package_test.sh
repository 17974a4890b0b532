#!/usr/bin/env bash
# What the zip holds besides the program's files:
#   - tolvane.exe's own manifest (resource 1 of type 24), well-formed, for
#     Windows 10 and 11, per-monitor DPI aware (version 2) and long-path
#     aware: a manifest Windows cannot read stops the program from starting;
#   - the licences of everything in it, Qt's third-party parts among them;
#   - no folder of the build machine inside any program or DLL.
#   package_test.sh ZIP WINDRES FOLDER...   (FOLDER: the build machine's
#   folders that must not appear: the source tree, the build folder, the
#   Qt for Windows cache)
set -u
zip=$1 windres=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
NAME=package
source "$(dirname "$0")/../lib/common.sh"
unzip -q "$zip" -d "$scratch" || fail "cannot unpack $zip"
root=$(ls -d "$scratch"/*/)
root=${root%/}

# ---- the manifest ----
"$windres" -i "$root/tolvane.exe" -O rc >"$scratch/resources.rc" 2>"$scratch/windres.err" ||
  fail "windres cannot read tolvane.exe's resources: $(cat "$scratch/windres.err")"
python3 - "$scratch/resources.rc" <<'PY' || fail "tolvane.exe's manifest is missing or lacks an entry (above)"
import re
import sys
import xml.etree.ElementTree as ET

rc = open(sys.argv[1], encoding="utf-8", errors="replace").read()
m = re.search(r"^1 24 /\* RT_MANIFEST \*/\s*\nBEGIN\n(.*?)^END", rc, re.S | re.M)
if not m:
    sys.exit("no RT_MANIFEST resource 1 in tolvane.exe")
# windres writes the text as C-like string literals, one a line.
text = "".join(
    bytes(s.replace('""', '"'), "utf-8").decode("unicode_escape")
    for s in re.findall(r'^\s*"(.*)"\s*$', m.group(1), re.M)
)
root = ET.fromstring(text.encode("latin-1"))
ns = {
    "v1": "urn:schemas-microsoft-com:asm.v1",
    "v3": "urn:schemas-microsoft-com:asm.v3",
    "c": "urn:schemas-microsoft-com:compatibility.v1",
    "w05": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
    "w16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
}
checks = [
    ("supportedOS Windows 10 and 11",
     "c:compatibility/c:application/c:supportedOS[@Id='{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}']", None),
    ("dpiAwareness PerMonitorV2", "v3:application/v3:windowsSettings/w16:dpiAwareness", "PerMonitorV2"),
    ("longPathAware", "v3:application/v3:windowsSettings/w16:longPathAware", "true"),
    ("requestedExecutionLevel asInvoker",
     "v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel[@level='asInvoker']", None),
]
bad = False
for what, path, value in checks:
    e = root.find(path, ns)
    if e is None or (value is not None and (e.text or "").strip() != value):
        print(f"manifest: expected {what} ({path})")
        bad = True
sys.exit(1 if bad else 0)
PY
echo "ok: tolvane.exe's manifest: Windows 10 and 11, PerMonitorV2, long paths, as invoker"

# ---- the licences: file | a line of its text ----
while IFS='|' read -r file line; do
  [ -f "$root/licenses/$file" ] || fail "expected licenses/$file in the zip"
  grep -qF -- "$line" "$root/licenses/$file" || fail "expected licenses/$file to hold \"$line\""
done <<'TABLE'
Tolvane-MIT.txt|Permission is hereby granted, free of charge, to any person obtaining a
Qt-LGPL-3.0-only.txt|GNU LESSER GENERAL PUBLIC LICENSE
GPL-3.0.txt|GNU GENERAL PUBLIC LICENSE
GPL-3.0.txt|Version 3, 29 June 2007
GCC-runtime-library-exception.txt|GCC RUNTIME LIBRARY EXCEPTION
GCC-runtime-library-exception.txt|libstdc++-6.dll
winpthreads.txt|mingw-w64 project
winpthreads.txt|Permission is hereby granted
TABLE
# Tolvane's own is the tree's LICENSE, byte for byte.
licence=$(dirname "$0")/../../LICENSE
cmp -s "$licence" "$root/licenses/Tolvane-MIT.txt" ||
  fail "expected licenses/Tolvane-MIT.txt to be $licence as it is"
# Every run-time DLL's licence is named: the GCC ones and winpthreads.
for dll in libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll; do
  [ -f "$root/$dll" ] || continue
  grep -qlF -- "$dll" "$root"/licenses/* || fail "expected a licence in licenses/ to name $dll"
done
echo "ok: licenses/ holds Tolvane's MIT licence (LICENSE), the LGPL 3 and GPL 3, the GCC run-time exception and winpthreads' notice"

# ---- the notices of Qt's third-party parts ----
# Each part that Qt for Windows compiles into the zip's DLLs, as the
# configure line in scripts/windows.sh builds them: its notice is there,
# says which part it is and holds a line of its licence text; the index
# names each notice file, and each file it names is there and not empty.
index=$root/licenses/Qt-3rdparty.txt
[ -s "$index" ] || fail "expected licenses/Qt-3rdparty.txt, the index of Qt's third-party parts, in the zip"
while IFS='|' read -r id name line; do
  file=licenses/Qt-3rdparty-$id.txt
  [ -s "$root/$file" ] || fail "expected $file (Qt's $name) in the zip, not empty"
  head -n1 "$root/$file" | grep -qxF -- "$name" || fail "expected $file to open with \"$name\""
  grep -qF -- "$line" "$root/$file" || fail "expected $file to hold \"$line\""
  grep -qF -- "(Qt-3rdparty-$id.txt)" "$index" || fail "expected licenses/Qt-3rdparty.txt to name $file"
done <<'TABLE'
doubleconversion|Efficient Binary-Decimal and Decimal-Binary Conversion Routines for IEEE Doubles|the V8 project authors
pcre2|PCRE2|PCRE2 LICENCE
pcre2-sljit|PCRE2 - Stack-less Just-In-Time Compiler|Zoltan Herczeg
zlib|Data Compression Library (zlib)|Jean-loup Gailly and Mark Adler
md4|MD4|placed in the public domain
md5|MD5|Licence: Public Domain
sha1|Secure Hash Algorithm SHA-1|Licence: Public Domain
sha3_endian|Secure Hash Algorithm SHA-3 - brg_endian|Brian Gladman
sha3_keccak|Secure Hash Algorithm SHA-3 - Keccak|CREATIVE COMMONS CORPORATION IS NOT A LAW FIRM
rfc6234|Secure Hash Algorithms SHA-384 and SHA-512|IETF Trust
blake2|BLAKE2 (reference implementation)|CC0 1.0 Universal
tinycbor|TinyCBOR|Intel Corporation
easing|Easing Equations by Robert Penner|Copyright (c) 2001 Robert Penner
siphash|SipHash Algorithm|CC0 1.0 Universal
unicode-character-database|Unicode Character Database (UCD)|UNICODE, INC. LICENSE AGREEMENT
unicode-cldr|Unicode Common Locale Data Repository (CLDR)|UNICODE, INC. LICENSE AGREEMENT
freetype|Freetype 2|The FreeType Project LICENSE
freetype-zlib|Freetype 2 - zlib|Jean-loup Gailly and Mark Adler
freetype-bdf|Freetype 2 - Bitmap Distribution Format (BDF) support|Francesco Zappa Nardelli
freetype-pcf|Freetype 2 - Portable Compiled Format (PCF) support|Francesco Zappa Nardelli
harfbuzz-ng|HarfBuzz-NG|"Old MIT" license
libpng|LibPNG|PNG Reference Library License version 2
md4c|MD4C|The MIT License
icc-sRGB-color-profile|sRGB color profile icc file|International Color Consortium
grayraster|Anti-aliasing rasterizer from FreeType 2|The FreeType Project LICENSE
smooth-scaling-algorithm|Smooth Scaling Algorithm|Imlib2
xserverhelper|X Server helper|X Consortium
aglfn|Adobe Glyph List For New Fonts|Redistribution and use in source and binary forms
TABLE
for file in $(sed -n 's/.*(\(Qt-3rdparty-[^)]*\.txt\))$/\1/p' "$index"); do
  [ -s "$root/licenses/$file" ] || fail "licenses/Qt-3rdparty.txt names $file; expected it in licenses/, not empty"
done
# The versions the index gives are those inside the DLLs: zlib's and
# libpng's name their own version in the text they carry.
while IFS='|' read -r dll name pattern; do
  inside=$(grep -aoE -- "$pattern" "$root/$dll" | head -n1 | grep -oE '[0-9]+(\.[0-9]+)+')
  [ -n "$inside" ] || fail "expected $dll to carry $name's version text (/$pattern/)"
  grep -A1 -xF -- "$name" "$index" | grep -qF -- "version $inside," ||
    fail "expected licenses/Qt-3rdparty.txt to give $name version $inside, the one in $dll; it says: $(grep -A1 -xF -- "$name" "$index" | tail -n1)"
done <<'TABLE'
Qt6Core.dll|Data Compression Library (zlib)|deflate [0-9.]+ Copyright
Qt6Gui.dll|LibPNG|libpng version [0-9.]+
TABLE
echo "ok: licenses/ holds the notices of Qt's third-party parts in its DLLs, and their index"

# ---- no build path ----
found=0
while IFS= read -r -d '' f; do
  for folder in "$@"; do
    if grep -qaF -- "$folder" "$f"; then
      echo "  ${f#"$root"/} holds $(grep -aoF -- "$folder" "$f" | wc -l) copies of $folder, e.g. $(grep -ao -- "$folder[[:print:]]*" "$f" | head -n1)"
      found=1
    fi
  done
done < <(find "$root" \( -name '*.exe' -o -name '*.dll' \) -print0)
[ "$found" = 0 ] || fail "expected no folder of the build machine in the programs and DLLs (above)"
echo "ok: no folder of the build machine ($*) in the zip's programs and DLLs"
