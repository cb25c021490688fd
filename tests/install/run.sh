#!/usr/bin/env bash
# The installed tree: both programs on the PATH, krcmd found beside krshell, the library krcmd
# preloads into DOSBox, the desktop entry, the icons, the metainfo, the manual pages and the
# documentation.
set -euo pipefail
build=$(realpath "$1")
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix /usr > /dev/null
for f in usr/bin/krshell usr/bin/krcmd usr/lib/krshell/preload/krdosbox_start.so \
  usr/share/applications/org.example.krshell.desktop \
  usr/share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/krshell.png \
  usr/share/man/man1/krshell.1.gz usr/share/man/man1/krcmd.1.gz \
  usr/share/metainfo/org.example.krshell.metainfo.xml usr/share/doc/krshell/copyright \
  usr/share/doc/krshell/README.md usr/share/doc/krshell/krshell.conf.example; do
  [ -e "$dest/$f" ] || { echo "install: $f missing" >&2; exit 1; }
done
[ "$(PATH="$dest/usr/bin:$PATH" krcmd /C echo installed)" = $'installed\r' ]
for page in krshell krcmd; do
  grep -q '^\.TH' <<< "$(zcat "$dest/usr/share/man/man1/$page.1.gz")"  # no early-closed pipe
done
echo "install: 1 passed, 0 failed"
