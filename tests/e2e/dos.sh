#!/usr/bin/env bash
# End to end: DOS programs entered in the program list and run from the program menu, inside
# the real DOSBox whose window the shell takes into its own. What the program saw of its
# start, its screen in the shell's window, a key reaching it, the pause and the menu after it;
# the emulator killed under the shell; Ctrl+C and closing the window ending both.
set -euo pipefail

krshell=$(realpath "$1")
fixtures=$(realpath "$2")
close_window=$(realpath "$3")
# DOS sees 8.3 names only: the whole path of the start directory keeps to them.
work=$(mktemp -d /tmp/krdXXXXX)
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
mkdir -p "$start/TOOLS" "$start/GAMES/NOVA" "$work/home"
cp "$fixtures/WHERE.COM" "$fixtures/WAITKEY.COM" "$start/TOOLS/"
export HOME="$work/home"
start_xvfb
# A command that fails outside the checks says where, instead of ending the test silently.
set -E
trap 'echo "e2e_dos: line $LINENO: $BASH_COMMAND failed" >&2' ERR

# The emulator's top-level window inside the shell's: its id, once it is there. DOSBox's
# windows come and go while it starts, so a query about one that has just gone fails: that
# is "not there yet". (awk reads to the end: an early exit would fail the pipe by SIGPIPE.)
guest_window() {
  xwininfo -children -id "$window" 2>/dev/null | awk '/"DOSBox/ && !n++ { print $1 }' || true
}
# Waits for the emulator's screen inside the shell's window, scaled to the shell's width
# (DOSBox shows a logo in a window of its own size first); sets guest and emulator (its pid).
wait_guest() {
  local width=""
  for _ in $(seq 100); do
    guest=$(guest_window)
    # xwininfo without an id would wait for a click.
    [ -n "$guest" ] && width=$(xwininfo -id "$guest" 2>/dev/null | awk '/Width:/ { print $2 }' || true)
    if [ "$width" = "$WIDTH" ]; then
      emulator=$(xprop -id "$guest" _NET_WM_PID 2>/dev/null | awk '{ print $3 }' || true)
      [ -n "$emulator" ] && return 0
    fi
    sleep 0.1
  done
  fail "the emulator's screen never came into the shell's window at its width (${width:-none})"
}
wait_guest_gone() {
  for _ in $(seq 100); do
    [ -z "$(guest_window)" ] && return 0
    sleep 0.1
  done
  fail "the emulator's window stayed"
}
# The pause after a run, on the text screen the program left: the menu is gone until a key.
pause_then_menu() {
  wait_guest_gone
  sleep 0.3
  [ "$(pixel 86 72)" != "$green" ] || fail "the menu came back without the pause"
  key space
  expect_pixel 86 72 "$green" "program menu again"
}

# --- Enter a game and two DOS programs through the Setup editors.
start_shell
expect_pixel 320 300 "$grey" "main screen background"
click 350 100                                  # Setup
click 130 70                                   # Games
click 30 100                                   # row 0
type_text "Nova"; key Return
type_text "d"
type_text "games\\nova"; key Return
type_text "3"; key Return
click 480 70                                   # Exit, then save
type_text "y"
expect_pixel 86 72 "$green" "back on the Setup menu"
click 300 70                                   # Programs
click 150 70                                   # slot 0: writes what it sees
type_text "Where"; key Return
type_text "d"
type_text "tools"; key Return
type_text "where"; key Return
type_text "%D -n %P"; key Return
click 318 70                                   # slot 1: a screen and a key
type_text "Waitkey"; key Return
type_text "d"
type_text "tools"; key Return
type_text "waitkey"; key Return
key Return
expect_pixel 86 72 "$green" "program slot 0 in use"
click 480 230                                  # Exit, then save
type_text "y"
click 480 70                                   # Setup menu's Exit
expect_pixel 10 102 "$green" "game 0 in use"

# --- WHERE: the command tail as composed (the template's blanks to its 20 characters
# included), the directory the entry names.
click 30 100                                   # game 0
expect_pixel 86 72 "$green" "program menu"
click 150 70
for _ in $(seq 100); do [ -s "$start/TOOLS/WHERE.TXT" ] && break; sleep 0.1; done
[ -s "$start/TOOLS/WHERE.TXT" ] || fail "WHERE.COM did not run"
pause_then_menu
[ "$(sed -n 1p "$start/TOOLS/WHERE.TXT")" = " D:\\GAMES\\NOVA -n 3$(printf '%12s\r' '')" ] || \
  fail "command tail: $(sed -n 1p "$start/TOOLS/WHERE.TXT" | od -c)"
[ "$(sed -n 2p "$start/TOOLS/WHERE.TXT")" = $'D:\\TOOLS\r' ] || \
  fail "current directory: $(sed -n 2p "$start/TOOLS/WHERE.TXT")"
[ -z "$(ls -A "$HOME")" ] || fail "the emulator wrote into HOME: $(ls -A "$HOME")"

# --- WAITKEY: its screen fills the shell's window, a key typed there reaches it.
click 318 70
wait_guest
expect_pixel 320 240 "srgb(0,0,170)" "the DOS program's blue screen in the shell's window"
expect_pixel 600 300 "srgb(0,0,170)" "the DOS program's screen, scaled"
xdotool key k Return                           # typed where the focus is: the emulator
for _ in $(seq 100); do [ -s "$start/TOOLS/KEY.TXT" ] && break; sleep 0.1; done
[ "$(cat "$start/TOOLS/KEY.TXT" 2>/dev/null)" = k ] || fail "the key did not reach the DOS program"
pause_then_menu

# --- The emulator killed under the shell: the pause and the menu come back.
click 318 70
wait_guest
kill -9 "$emulator"
pause_then_menu

# --- Ctrl+C, or closing the window, while a DOS program runs ends the shell, and the
# emulator with it.
for ending in "xdotool key ctrl+c" "close"; do
  click 318 70
  wait_guest
  if [ "$ending" = close ]; then "$close_window" "$window"; else $ending; xdotool keyup ctrl+c; fi
  for _ in $(seq 100); do kill -0 "$shell_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$shell_pid" 2>/dev/null && fail "the shell went on after $ending"
  wait_exit
  [ "$status" = 0 ] || fail "exit status after $ending: $status"
  for _ in $(seq 50); do kill -0 "$emulator" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$emulator" 2>/dev/null && fail "the emulator outlived the shell ($ending)"
  [ "$ending" = close ] && break
  start_shell
  click 30 100                                 # game 0
  expect_pixel 86 72 "$green" "program menu after the restart"
done
echo "e2e_dos: 1 passed, 0 failed"
