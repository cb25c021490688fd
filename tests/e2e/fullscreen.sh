#!/usr/bin/env bash
# Full screen on a 1366 x 768 laptop screen: the window keeps its integer scale (1x here), and
# Alt+Enter fills the screen's height at 4:3 (1024 x 768, a scale of 1.6), black bars beside,
# with every click landing on the framebuffer pixel drawn where it lands, to the pixel at the
# edges of a button. Full screen needs a window manager: evilwm, the smallest that does it.
set -euo pipefail
krshell=$(realpath "$1")
work=$(mktemp -d)
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
command -v evilwm > /dev/null || { echo "e2e fullscreen: evilwm missing (scripts/deps test)" >&2; exit 1; }
start_xvfb 1366x768
evilwm > "$work/wm.log" 2>&1 &
wm_pid=$!
trap 'kill "$wm_pid" 2>/dev/null || true; cleanup' EXIT
within wm_checks || fail "evilwm did not start: $(cat "$work/wm.log")"

start_shell
[ "$WIDTH x $HEIGHT" = "640 x 480" ] || fail "window $WIDTH x $HEIGHT on 1366 x 768, not 1x"
expect_pixel 320 300 "$grey" "main screen at 1x"

# Alt+Enter, then the window's size once the window manager has made it that.
size_is() { eval "$(xdotool getwindowgeometry --shell "$window")"; [ "$WIDTH x $HEIGHT" = "$1" ]; }
toggle_to() {
  xdotool key --window "$window" alt+Return
  within size_is "$1" || fail "$2: $WIDTH x $HEIGHT, not $1"
}
toggle_to "1366 x 768" "full screen"

# The picture: 1024 x 768 from x = 171, so framebuffer pixel (x, y) covers screen pixels
# 171 + 1.6x to 171 + 1.6(x + 1), and y 1.6y to 1.6(y + 1).
left=171 w=1024 h=768
root_shot() { xwd -silent -root > "$work/root.xwd"; }
colour() { convert "xwd:$work/root.xwd" -format "%[pixel:p{$1,$2}]" info:; }
# The distinct colours of a region, as hexadecimal RGB.
colours() { convert "xwd:$work/root.xwd" -crop "$1" +repage -unique-colors -depth 8 txt:- | tail -n +2 | awk '{ print $3 }' | sort -u | tr '\n' ' '; }
# The screen pixel that holds a framebuffer pixel's centre; the first one its colour leads in.
centre_x() { echo $((left + (2 * $1 + 1) * w / 1280)); }
centre_y() { echo $(((2 * $1 + 1) * h / 960)); }
first_x() { echo $((left + (2 * $1 * w - 640 + 1279) / 1280)); }
first_y() { echo $(((2 * $1 * h - 480 + 959) / 960)); }
screen_click() { xdotool mousemove "$1" "$2" click 1; sleep 0.4; }
on_setup_menu() { root_shot; [ "$(colour "$(centre_x 86)" "$(centre_y 72)")" = "$green" ]; }
# Waits for the Setup menu's Games indicator to show the colour.
indicator_is() { root_shot; [ "$(colour "$(centre_x 86)" "$(centre_y 72)")" = "$1" ]; }
await_indicator() { # colour, what
  within indicator_is "$1" || fail "$2"
}

# Black bars beside the picture, and the main screen's border, background all round, at every
# edge of the screen's height and of 4:3; once the window manager's resize has been painted.
extent() {
  local region
  for region in 171x768+0+0 171x768+1195+0; do
    [ "$(colours "$region")" = "#000000 " ] || { echo "bar $region: $(colours "$region")"; return 1; }
  done
  for region in 1x768+171+0 1x768+1194+0 1024x1+171+0 1024x1+171+767; do
    [ "$(colours "$region")" = "#555555 " ] || { echo "edge $region: $(colours "$region")"; return 1; }
  done
}
extent_right() { root_shot; wrong=$(extent); }
within extent_right || fail "the picture's extent: $wrong"

# Setup's box is drawn and hit from x = 319 and y = 95 on. At 1.6 the screen pixel where x 319
# first leads is a blend of 318's grey and 319's light edge; it is 319's, and so is its click.
x=$(first_x 319) y=$(first_y 95)
[ "$(colour $((x - 1)) "$(centre_y 100)")" = "$grey" ] || fail "left of Setup: $(colour $((x - 1)) "$(centre_y 100)")"
blue=$(colour "$x" "$(centre_y 100)" | sed 's/.*,\([0-9]*\))/\1/')
[ "$blue" -gt 170 ] || fail "Setup's left edge at $x is $(colour "$x" "$(centre_y 100)")"
screen_click $((x - 1)) "$(centre_y 100)"
! on_setup_menu || fail "a click left of Setup's box opened it"
screen_click "$(centre_x 350)" $((y - 1))
! on_setup_menu || fail "a click above Setup's box opened it"
screen_click "$x" "$(centre_y 100)"
await_indicator "$green" "a click on Setup's left edge did not open it"
screen_click "$(centre_x 480)" "$(centre_y 70)"   # the Setup menu's Exit
await_indicator "$grey" "not back on the main screen"
screen_click "$(centre_x 350)" "$y"
await_indicator "$green" "a click on Setup's top edge did not open it"
screen_click "$(centre_x 480)" "$(centre_y 70)"
await_indicator "$grey" "not back on the main screen"

# Back in a window: 1x again.
toggle_to "640 x 480" "the window after full screen"
expect_pixel 320 300 "$grey" "main screen at 1x again"
click 610 100                                  # Exit
wait_exit
[ "$status" = 0 ] || fail "exit status $status: $output"
echo "e2e fullscreen: 1 passed, 0 failed"
