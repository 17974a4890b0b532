#!/usr/bin/env bash
# Remakes cp932_windows.bin.z, the table test's reference, from Windows' own
# code page 932 as Wine has it: builds cp932_windows_dump.cpp with MinGW-w64,
# runs it under Wine in a prefix of its own and packs the dump the way Qt's
# qUncompress reads it (4-byte big-endian length, then zlib). Prints the dump's
# SHA-256, which cp932_table_test.cpp holds as kReferenceSha256.
#   tests/text/cp932_reference.sh
# Needs g++-mingw-w64-x86-64-posix, wine and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

x86_64-w64-mingw32-g++-posix -O2 -static -o "$work/dump.exe" "$here/cp932_windows_dump.cpp"
WINEPREFIX="$work/prefix" WINEDEBUG=-all wine "$work/dump.exe" 'Z:'"$work/dump.bin" 2>/dev/null
WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
python3 - "$work/dump.bin" "$here/cp932_windows.bin.z" <<'PY'
import hashlib, struct, sys, zlib
raw = open(sys.argv[1], 'rb').read()
assert len(raw) == 2 * (256 + 60 * 256 + 65536), len(raw)
open(sys.argv[2], 'wb').write(struct.pack('>I', len(raw)) + zlib.compress(raw, 9))
print(hashlib.sha256(raw).hexdigest())
PY
