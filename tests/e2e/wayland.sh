#!/usr/bin/env bash
# The shell natively on Wayland, with no X display of its own: weston 10 is the compositor (its
# x11 backend on a display of ours, its pixman renderer, so no GL anywhere), with a German
# keyboard layout. What the shell shows is read from the compositor's own screenshots
# (weston-screenshooter, allowed by --debug), where its window lies from the compositor's
# scene graph; input goes to weston's X11 window by xdotool, and weston passes it on.
set -euo pipefail
krshell=$(realpath "$1")
fixtures=$(realpath "$2")
work=$(mktemp -d)
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
# Under the sanitizers, the Wayland stack SDL loads (libdecor's cairo plugin and fontconfig,
# Mesa's EGL, plugins unloaded before the exit) keeps allocations to the end that LeakSanitizer
# would report, into the output and the exit status checked here; the shell's own leaks are
# checked by every other test.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
for tool in weston weston-screenshooter weston-debug; do
  command -v "$tool" > /dev/null || { echo "e2e wayland: $tool missing (scripts/deps test)" >&2; exit 1; }
done
weston_pid=""
fail() {
  echo "e2e wayland: $*" >&2
  (cd "$work/shots" && rm -f ./* && weston-screenshooter && cp ./*.png /tmp/krshell-e2e-wayland-failure.png) \
    2>/dev/null && echo "e2e wayland: the last screenshot in /tmp/krshell-e2e-wayland-failure.png" >&2
  exit 1
}
trap '[ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null; cleanup' EXIT
# The output fits the X screen: weston's pointer follows the X pointer only within its window.
start_xvfb 1600x1200
export XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY=krshell-e2e
mkdir -m 700 "$XDG_RUNTIME_DIR" "$work/shots"
cat > "$work/weston.ini" <<'INI'
[core]
idle-time=0
[shell]
background-color=0xff204060
panel-position=none
startup-animation=none
close-animation=none
locking=false
[keyboard]
repeat-delay=100
repeat-rate=50
INI
# DOSBox's settings of the shell's own (no sound device here), and nothing of the user's.
mkdir -p "$work/home" "$work/config/krshell"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
printf '[mixer]\nnosound=true\n' > "$XDG_CONFIG_HOME/krshell/dosbox.conf"
# weston's x11 backend takes its keyboard layout from the X server's.
setxkbmap -layout de
weston --backend=x11-backend.so --use-pixman --socket="$WAYLAND_DISPLAY" --width=1400 \
  --height=1100 --debug --config="$work/weston.ini" > "$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do weston-debug scene-graph 2>/dev/null | grep -q Output && break; sleep 0.1; done
weston-debug scene-graph 2>/dev/null | grep -q Output || fail "weston did not start: $(cat "$work/weston.log")"

# The shell with WAYLAND_DISPLAY alone, as in a Wayland-only session (its protocol log in its
# output with $protocol_log set); its picture's place on the output in $left $top $picture_w
# $picture_h once the compositor shows its window.
launch() {
  (unset DISPLAY && WAYLAND_DEBUG=${protocol_log:+client} "$@") > "$work/shell.log" 2>&1 &
  shell_pid=$!
  placed "" || fail "no window: $(cat "$work/shell.log")"
}
# The window's content on the output as the scene graph gives it: x1 y1 x2 y2.
view_of() {
  weston-debug scene-graph 2>/dev/null | grep -A1 "'Korundelith Shell'" |
    sed -n 's/.*position: (\(-*[0-9]*\), \(-*[0-9]*\)) -> (\(-*[0-9]*\), \(-*[0-9]*\)).*/\1 \2 \3 \4/p' |
    head -n1
}
# Waits until the window's content is other than "x1 y1 x2 y2", then takes the picture's place
# in it as the shell lays it out: centred, the largest whole scale, or 4:3 at full screen.
placed() { # the content's place before
  local view=""
  for _ in $(seq 100); do
    view=$(view_of)
    [ -n "$view" ] && [ "$view" != "$1" ] && break
    sleep 0.1
  done
  [ -n "$view" ] && [ "$view" != "$1" ] || return 1
  read -r x1 y1 x2 y2 <<< "$view"
  local w=$((x2 - x1)) h=$((y2 - y1)) s
  s=$(( w / 640 < h / 480 ? w / 640 : h / 480 ))
  picture_w=$((640 * s)) picture_h=$((480 * s))
  if [ "${2:-}" = full ]; then
    picture_w=$(( w < h * 4 / 3 ? w : h * 4 / 3 )) picture_h=$((picture_w * 3 / 4))
  fi
  left=$((x1 + (w - picture_w) / 2)) top=$((y1 + (h - picture_h) / 2))
}
# The output pixel that shows a framebuffer pixel's centre.
out_x() { echo $((left + (2 * $1 + 1) * picture_w / 1280)); }
out_y() { echo $((top + (2 * $1 + 1) * picture_h / 960)); }
shot() {
  rm -f "$work"/shots/*
  (cd "$work/shots" && weston-screenshooter) || fail "no screenshot"
  shot=$(ls "$work"/shots/*.png)
}
output_pixel() { shot; convert "$shot" -alpha off -format "%[pixel:p{$1,$2}]" info:; }
pixel() { output_pixel "$(out_x "$1")" "$(out_y "$2")"; }
# weston moves its pointer by the X pointer's motion, and to where it is when it enters the
# window: so each click enters from outside.
click_output() {
  xdotool mousemove 1590 1190
  xdotool mousemove "$1" "$2" click 1
  sleep 0.3
}
click() { click_output "$(out_x "$1")" "$(out_y "$2")"; }
type_text() { xdotool type --delay 30 "$1"; sleep 0.2; }
key() { xdotool key "$1"; sleep 0.2; }
# How often the shell was scheduled over 3 s: each wake-up of a thread counts once.
wakeups() {
  local before after
  before=$(cat /proc/"$shell_pid"/task/*/schedstat | awk '{ n += $3 } END { print n }')
  sleep 3
  after=$(cat /proc/"$shell_pid"/task/*/schedstat | awk '{ n += $3 } END { print n }')
  echo $((after - before))
}

# A window that could never show a frame is an error, not an invisible window: here no memory
# for its picture, under a file size limit that the frame's shared memory exceeds (and
# without libdecor, whose plugin crashes on its own buffers first).
if out=$(cd "$start" && trap '' XFSZ && ulimit -f 1024 && unset DISPLAY &&
  SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR=0 timeout 10 "$krshell" 2>&1); then
  fail "started with no memory for its picture"
fi
[ "$out" = "krshell: cannot open its window: no memory for the window's picture: File too large" ] ||
  fail "no memory for the picture: $out"

mkdir -p "$start/games" "$start/t" "$start/TOOLS"
cp "$fixtures/WAITKEY.COM" "$start/TOOLS/"
printf '#!/bin/sh\necho WAYLAND OUTPUT\ntouch ../ran\n' > "$start/t/show.sh"
# Reads 5 keys as they come, showing nothing.
printf '#!/bin/sh\nstty raw -echo\ntouch ../reading\ndd bs=1 count=5 of=../keys 2>/dev/null\nstty sane\ntouch ../got\n' \
  > "$start/t/keys.sh"
chmod +x "$start/t/show.sh" "$start/t/keys.sh"
# Program slots 0 and 1: Show and Keys, on D:\T; slot 2 the DOS program WAITKEY, on D:\TOOLS.
printf 'Show        3 \\T\000%37s SHOW     %20s 1 \r\nKeys        3 \\T\000%37s KEYS     %20s 1 \r\n' \
  '' '' '' '' > "$start/krprog.dat"
printf 'Waitkey     3 \\TOOLS\000%33s WAITKEY  %20s 1 \r\n' '' '' >> "$start/krprog.dat"

protocol_log=1
start_shell
[ "$picture_w x $picture_h" = "1280 x 960" ] || fail "picture $picture_w x $picture_h, not 2x"
expect_pixel 320 300 "$grey" "main screen background"
expect_pixel 241 20 "$violet" "title cells"
expect_pixel 319 100 "$light" "Setup box, left edge"
expect_pixel 399 100 "$dark" "Setup box, right edge"
expect_pixel 10 102 "$dim" "game 0 not in use"
expect_pixel 309 103 "$green" "Setup indicator"
sleep 1
n=$(wakeups)
[ "$n" = 0 ] || fail "the shell woke $n times in 3 s on the main screen"
# The title bar, the decoration's (libdecor's plugin), drawn anew as the window was activated:
# SDL commits nothing on Wayland without a renderer, so that shows by the shell's commit alone.
read -r x1 y1 x2 y2 <<< "$(view_of)"
[ "$(output_pixel $((x1 + 100)) $((y1 - 12)))" != "srgb(32,64,96)" ] || fail "no title bar"

# Game 0 entered in the Setup editor. The characters are the compositor's layout's: the keys
# that are y and z on a US keyboard (X key codes 29 and 52) are z and y on a German one.
click 350 100                                  # Setup
expect_pixel 86 72 "$green" "Setup menu's Games indicator"
click 130 70                                   # Games
expect_pixel 96 70 "$dark" "Games shown pressed"
click 30 100                                   # row 0
xdotool key 29 52; key Return
type_text "d"
type_text "games"; key Return
type_text "3"; key Return
click 480 70                                   # Exit, then save
type_text "y"
expect_pixel 86 72 "$green" "back on the Setup menu after the save"
[ "$(head -c 24 "$start/krgame.dat")" = "$(printf 'zy%18s  3 ' '')" ] ||
  fail "krgame.dat line 0: $(head -c 30 "$start/krgame.dat" | od -c | head -3)"
click 480 70                                   # Setup menu's Exit
expect_pixel 10 102 "$green" "game 0 in use"

# A program run in text mode, its output shown, then the pause, which waits without waking.
click 30 100                                   # game 0
expect_pixel 86 72 "$green" "program menu, slot 0 in use"
click 150 70                                   # slot 0
for _ in $(seq 50); do [ -e "$start/ran" ] && break; sleep 0.1; done
[ -e "$start/ran" ] || fail "the program did not run"
expect_pixel 320 300 "srgb(0,0,0)" "text mode"
for _ in $(seq 50); do
  shot
  convert "$shot" -crop "${picture_w}x$((32))+$left+$((top + 80))" -unique-colors txt:- > "$work/row.txt"
  grep -q 'srgb(170,170,170)' "$work/row.txt" && break
  sleep 0.1
done
grep -q 'srgb(170,170,170)' "$work/row.txt" || fail "no output on the text screen"
sleep 1
n=$(wakeups)
[ "$n" = 0 ] || fail "the shell woke $n times in 3 s at the pause"
key space
expect_pixel 86 72 "$green" "program menu after the pause"

# A key held down repeats while it is held: SDL repeats it itself on Wayland (here after
# 100 ms, 50 a second, the compositor's rate), but only when the shell takes events. A
# program reads 5 keys, drawing nothing meanwhile: within 0.5 s of x held down all have come
# (SDL makes up for repeats it missed at its next pump, so only a wait that wakes shows them).
click 312 70                                   # slot 1
for _ in $(seq 50); do [ -e "$start/reading" ] && break; sleep 0.1; done
[ -e "$start/reading" ] || fail "the key reader did not start"
sleep 1                                        # the text screen shown: nothing else comes
xdotool keydown x
for _ in $(seq 5); do [ -e "$start/got" ] && break; sleep 0.1; done
came=$(wc -c < "$start/keys")
xdotool keyup x
[ "$came" = 5 ] || fail "a key held 0.5 s came $came times while it was held"
expect_pixel 86 72 "$green" "program menu after the held key"   # its last repeats end the pause

# A DOS program, in the emulator that draws into the shell's memory and has no window of its
# own: WAITKEY's white on blue text screen stretched to the whole 4:3 picture, its title line
# white at the top; keys the German layout shares with a US one reach it, then the pause.
blue="srgb(0,0,170)"
rm -f "$start/TOOLS/KEY.TXT"
click 486 70                                   # slot 2
for _ in $(seq 100); do
  [ "$(pixel 1 1)" = "$blue" ] && [ "$(pixel 638 478)" = "$blue" ] && [ "$(pixel 320 240)" = "$blue" ] &&
    break
  sleep 0.1
done
if [ "$(pixel 1 1)" != "$blue" ] || [ "$(pixel 638 478)" != "$blue" ]; then
  fail "the DOS program's screen does not fill the picture"
fi
shot
convert "$shot" -crop "${picture_w}x$((picture_h / 25))+$left+$top" -unique-colors txt:- > "$work/row.txt"
grep -q '#FFFFFF' "$work/row.txt" || fail "no white title line on the DOS program's screen"
convert "$shot" -crop "${picture_w}x$((picture_h / 25))+$left+$((top + picture_h / 2))" -unique-colors \
  txt:- > "$work/row.txt"
[ "$(tail -n +2 "$work/row.txt" | wc -l)" = 1 ] || fail "the DOS program's middle row is not plain blue"
type_text "ab"
key Return
for _ in $(seq 100); do [ -s "$start/TOOLS/KEY.TXT" ] && break; sleep 0.1; done
[ "$(cat "$start/TOOLS/KEY.TXT" 2>/dev/null)" = ab ] ||
  fail "keys to the DOS program: $(od -c "$start/TOOLS/KEY.TXT" 2>&1)"
# The emulator is the one in the session of the shell's interpreter.
for _ in $(seq 100); do
  interpreter=$(pgrep -P "$shell_pid" | head -n1) || true
  { [ -n "$interpreter" ] && pgrep -x dosbox -s "$interpreter" > /dev/null; } || break
  sleep 0.1
done
sleep 0.3
[ "$(pixel 86 72)" != "$green" ] || fail "the menu came back without the pause"
key space
expect_pixel 86 72 "$green" "program menu after the DOS program"

# Alt+Enter: full screen, the picture 4:3 at the output's width (1400 x 1050), black bars
# above and below; a click lands where it shows; Alt+Enter again: the window at 2x.
windowed=$(view_of)
key alt+Return
placed "$windowed" full || fail "Alt+Enter made no full screen"
[ "$picture_w x $picture_h" = "1400 x 1050" ] || fail "full screen picture $picture_w x $picture_h"
expect_pixel 320 300 "$grey" "program menu at full screen"
[ "$(output_pixel 700 $((top - 1)))" = "srgb(0,0,0)" ] || fail "no black bar above the picture"
[ "$(output_pixel 700 $((top + picture_h)))" = "srgb(0,0,0)" ] || fail "no black bar below"
click 480 230                                  # the program menu's Exit
expect_pixel 10 102 "$green" "main screen after a click at full screen"
full=$(view_of)
key alt+Return
placed "$full" || fail "Alt+Enter did not leave full screen"
[ "$picture_w x $picture_h" = "1280 x 960" ] || fail "picture $picture_w x $picture_h after full screen"
expect_pixel 320 300 "$grey" "main screen in the window again"

# Maximised by its title bar's button (the decoration's, libdecor's cairo plugin): the window
# grows, the picture stays at 2x in its middle, black around it.
read -r x1 y1 x2 y2 <<< "$(view_of)"
click_output $((x2 - 48)) $((y1 - 12))         # maximise, the second button from the right
placed "$x1 $y1 $x2 $y2" || fail "the maximise button changed nothing"
[ "$picture_w x $picture_h" = "1280 x 960" ] || fail "maximised picture $picture_w x $picture_h"
expect_pixel 320 300 "$grey" "main screen maximised"
[ "$(output_pixel $((left - 1)) $((top + 100)))" = "srgb(0,0,0)" ] || fail "no black beside the picture"

# The close button ends the shell the normal way.
read -r x1 y1 x2 y2 <<< "$(view_of)"
click_output $((x2 - 16)) $((y1 - 12))
ended || fail "the close button did not end the shell"
wait_exit
[ "$status" = 0 ] || fail "exit status $status after the close button: $output"
# Wayland lets no program move the pointer: where the shell puts its own back at the centre,
# the host's stays where it is, never locked in the window (as SDL 2.26 would for a warp).
! grep -q -E 'lock_pointer|confine_pointer' "$work/shell.log" || fail "the shell locked the host's pointer"
protocol_log=""

# The compositor going away ends the shell as the X server's does: status 1 and a message.
start_shell
expect_pixel 320 300 "$grey" "main screen before the compositor ends"
kill "$weston_pid"
weston_pid=""
ended || fail "the shell outlived the compositor"
wait_exit
[ "$status" = 1 ] || fail "exit status $status without the compositor: $output"
[ "$output" = "krshell: lost the connection to the display" ] || fail "without the compositor: $output"
echo "e2e: 1 passed, 0 failed"
