#!/bin/sh
# Rebuilds Cooper-Black.ttf and Cooper-Black-OFL.txt from the Caprasimo web font (npm package
# @fontsource/caprasimo, SIL Open Font License 1.1): its latin 400 normal WOFF2 turned into TrueType.
# The file keeps Caprasimo's own names; the splash window maps the face "Cooper Black" onto the
# family it registers, so no other foundry's name is written into the font.
# Needs npm, python3-fonttools and python3-brotli (WOFF2 is Brotli-compressed).
set -eu
version=5.3.0
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$work"
npm pack --silent "@fontsource/caprasimo@$version" >/dev/null
tar xzf "fontsource-caprasimo-$version.tgz"
/usr/bin/python3 - package/files/caprasimo-latin-400-normal.woff2 "$here/Cooper-Black.ttf" <<'PY'
import sys
from fontTools.ttLib import TTFont

font = TTFont(sys.argv[1], recalcTimestamp=False)  # same bytes on every rebuild
font.flavor = None  # plain TrueType instead of WOFF2
font.save(sys.argv[2], reorderTables=True)
PY
cp package/LICENSE "$here/Cooper-Black-OFL.txt"
