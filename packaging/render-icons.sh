#!/bin/sh
# Renders the committed PNG icons from the SVG. Run it by hand after changing
# icons/io.github.tolvane.Tolvane.svg, then commit the PNGs: the build only
# installs them, so it needs no SVG converter.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -eu
cd "$(dirname "$0")/icons"
id=io.github.tolvane.Tolvane
for size in 16 32 48 64 128 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" "$id.svg" -o "${size}x${size}/$id.png"
done
