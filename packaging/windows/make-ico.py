#!/usr/bin/env python3
"""Writes tolvane.ico from the committed PNG icons (packaging/icons/NxN/).

Windows Vista and later read PNG images inside an icon file, so the icon is
the PNGs as they are, one entry per size. Run it after render-icons.sh; the
result is committed, so the build needs neither this script nor Python.
"""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent
icons = here.parent / "icons"
sizes = [16, 32, 48, 64, 128, 256]
images = [(icons / f"{n}x{n}" / "io.github.tolvane.Tolvane.png").read_bytes() for n in sizes]
out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
offset = 6 + 16 * len(images)
for n, data in zip(sizes, images):
    # Width and height 0 mean 256.
    out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
for data in images:
    out += data
(here / "tolvane.ico").write_bytes(bytes(out))
