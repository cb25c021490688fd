#!/usr/bin/env bash
# The window on a large screen: the largest integer scale that fits (4x on 3840 x 2160), a
# minimum size of 640 x 480 for the window manager, and the desktop entry's icon as the
# window's _NET_WM_ICON, pixel for pixel.
set -euo pipefail
krshell=$(realpath "$1")
icon_png=$(realpath "$2")
work=$(mktemp -d)
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
start_xvfb 3840x2160
start_shell
[ "$WIDTH x $HEIGHT" = "2560 x 1920" ] || fail "window $WIDTH x $HEIGHT on 3840 x 2160, not 4x"
expect_pixel 10 102 "$dim" "main screen at 4x"

hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q "minimum size: 640 by 480" <<< "$hints" || fail "minimum size: $hints"

# _NET_WM_ICON is width, height, then one 0xAARRGGBB number per pixel.
xprop -id "$window" -notype 32c _NET_WM_ICON | sed 's/^[^=]*= //; s/, /\n/g' > "$work/window-icon"
convert "$icon_png" -depth 8 rgb:- | od -An -v -tu1 |
  awk 'BEGIN { print 64; print 64 }
       { for (i = 1; i <= NF; ++i) { c[n++ % 3] = $i; if (n % 3 == 0) printf "%.0f\n", 4278190080 + c[0] * 65536 + c[1] * 256 + c[2] } }' \
  > "$work/png-icon"
cmp -s "$work/window-icon" "$work/png-icon" ||
  fail "the window's icon is not the desktop entry's ($(head -c 100 "$work/window-icon"))"

xdotool mousemove --window "$window" $(at 610 100) click 1
wait_exit
[ "$status" = 0 ] || fail "exit status $status: $output"
echo "e2e window: 1 passed, 0 failed"
