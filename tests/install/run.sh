#!/usr/bin/env bash
# The installed tree: both programs on the PATH, krcmd found beside krshell, the library krcmd
# preloads into DOSBox, the desktop entry, the icon, the metainfo, the manual pages, the
# copyright file and changelog.
set -euo pipefail
build=$(realpath "$1")
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix /usr > /dev/null
for f in usr/bin/krshell usr/bin/krcmd usr/lib/krshell/preload/krdosbox_start.so \
  usr/share/applications/krshell.desktop \
  usr/share/icons/hicolor/64x64/apps/krshell.png usr/share/man/man1/krshell.1.gz \
  usr/share/man/man1/krcmd.1.gz usr/share/metainfo/org.example.krshell.metainfo.xml \
  usr/share/doc/krshell/copyright usr/share/doc/krshell/changelog.gz; do
  [ -e "$dest/$f" ] || { echo "install: $f missing" >&2; exit 1; }
done
[ "$(PATH="$dest/usr/bin:$PATH" krcmd /C echo installed)" = $'installed\r' ]
file "$dest/usr/share/icons/hicolor/64x64/apps/krshell.png" 2>/dev/null | grep -q '64 x 64' || \
  [ "$(head -c 8 "$dest/usr/share/icons/hicolor/64x64/apps/krshell.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ]
for page in krshell krcmd; do
  grep -q '^\.TH' <<< "$(zcat "$dest/usr/share/man/man1/$page.1.gz")"  # no early-closed pipe
done
echo "install: 1 passed, 0 failed"
