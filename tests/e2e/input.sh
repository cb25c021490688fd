#!/usr/bin/env bash
# Input on the real window. Two presses made while the shell is busy, with pointer motion
# between them, are one action at the second. A flood of presses and motion leaves the
# window's close button working. A flood of keys neither grows the shell nor keeps it from
# answering, and once the flood is shed keys are taken again. Under openbox, the click that
# gives the window the focus is the shell's click.
set -euo pipefail
krshell=$(realpath "$1")
close_window=$(realpath "$2")
key_flood=$(realpath "$3")
work=$(mktemp -d)
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
start_xvfb

start_shell
expect_pixel 10 102 "$dim" "main screen"
# Busy: stopped, so the X server keeps every event for it until it goes on.
kill -STOP "$shell_pid"
xdotool mousemove --window "$window" $(at 610 100) click 1        # Exit
for x in 560 500 450 400; do xdotool mousemove --window "$window" $(at "$x" 110); done
xdotool mousemove --window "$window" $(at 350 100) click 1        # Setup
kill -CONT "$shell_pid"
expect_pixel 86 72 "$green" "the Setup menu, after Exit then Setup while busy"
kill -0 "$shell_pid" 2>/dev/null || fail "the shell ended on the first of the two presses"
click 480 70                                                      # the Setup menu's Exit
expect_pixel 10 102 "$dim" "main screen again"

# A flood of clicks on Help (which does nothing) and of motion, then the close button.
xdotool mousemove --window "$window" $(at 460 100) click --repeat 3000 --delay 1 1 \
  > /dev/null 2>&1 &
flood=$!
for i in $(seq 100); do xdotool mousemove --window "$window" $(at $((i * 6)) 300) 2>/dev/null; done
"$close_window" "$window"
closed=yes
ended || closed=no
kill "$flood" 2>/dev/null || true
wait "$flood" 2>/dev/null || true
# Killed between a press and its release, xdotool leaves the button down at the server, which
# then reports no further click (the server does not reset).
xdotool mouseup 1
[ "$closed" = yes ] || fail "the window's close button was not honoured in a flood"
wait_exit
[ "$status" = 0 ] || fail "exit status after a close in a flood: $status: $output"

# Keys through XTEST as fast as the X server takes them (over a million a second here; once
# this grew the shell by hundreds of MB and kept it deaf for minutes). Exit is answered
# during the flood; after one, keys work again (Ctrl+C ends the shell). Peak memory stays
# within 32 MiB of the idle figure throughout: in the build that ships. Under
# AddressSanitizer every allocation takes its allocator's detour, which leaves Xlib reading
# the connection slower than the X server fills it, and no client bounds what Xlib reads.
case "$(ldd "$krshell")" in *libasan*) instrumented=yes ;; *) instrumented=no ;; esac
for when in during after; do
  start_shell
  expect_pixel 10 102 "$dim" "main screen before a key flood"
  xdotool mousemove --window "$window" $(at 320 300)   # the keys go to the window under it
  idle=$(hwm_kib)
  "$key_flood" 3 > /dev/null &
  flood=$!
  if [ "$when" = during ]; then sleep 1.5; else wait "$flood"; fi
  peak=$(hwm_kib)
  [ "$instrumented" = yes ] || [ $((peak - idle)) -lt 32768 ] ||
    fail "a key flood grew the shell from $idle to $peak KiB"
  if [ "$when" = during ]; then
    xdotool mousemove --window "$window" $(at 610 100) click 1      # Exit
  else
    # Keys that come while the shell still sheds the flood are dropped with it; once it is
    # idle, they are taken again.
    idle || { kill -9 "$shell_pid"; fail "the shell stayed busy after a key flood"; }
    xdotool mousemove --window "$window" $(at 320 300) key ctrl+c
  fi
  answered=yes
  ended || answered=no
  kill "$flood" 2>/dev/null || true
  wait "$flood" 2>/dev/null || true
  [ "$answered" = yes ] || { kill -9 "$shell_pid"; fail "the shell did not answer $when a key flood"; }
  wait_exit
  [ "$status" = 0 ] || fail "exit status $when a key flood: $status: $output"
done
# Under a window manager that gives the focus on a click (openbox), the click that brings the
# focus back from another window is the shell's too.
start_openbox
start_shell
expect_pixel 10 102 "$dim" "main screen under openbox"
xmessage -geometry +0+0 "another window" &
other=$!
focus_left() { [ "$(xdotool getwindowfocus)" != "$window" ]; }
within focus_left || fail "the other window never took the focus"
click 350 100                                                     # Setup
expect_pixel 86 72 "$green" "the Setup menu, from the click that gave the shell the focus"
kill "$other" "$wm_pid" "$shell_pid" 2>/dev/null || true
echo "e2e input: 5 passed, 0 failed"
