#!/usr/bin/env bash
# End to end: DOS programs entered in the program list and run from the program menu, inside
# the real DOSBox, which has no window of its own: the shell draws its screen. What the program
# saw of its start; error levels through a batch file; the last screen above the pause; the
# program's screen in the shell's window, keys typed ahead of it and Ctrl+C reaching it; a
# resize and Alt+Enter taking the picture along; keys typed ahead under openbox; output that
# spoke the old in-band guest marks steering nothing; one DOS machine for the session, started
# ahead of the first run, keeping a resident helper between runs; the emulator killed under
# the shell; closing the window ending both.
set -euo pipefail

krshell=$(realpath "$1")
fixtures=$(realpath "$2")
close_window=$(realpath "$3")
key_flood=$(realpath "$4")
work=$(mktemp -d /tmp/krdXXXXX)
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
mkdir -p "$start/TOOLS" "$start/GAMES/NOVA" "$work/home" "$work/config/krshell"
for program in WHERE.COM WAITKEY.COM HELLO.COM ERRLVL.COM ERRLVL.EXE TSR.COM TSRCHK.COM; do
  cp "$fixtures/$program" "$start/TOOLS/"
done
# Error levels between two DOS programs of a batch file, told in a file of its own.
printf '%s\r\n' '@echo off' 'errlvl 3' 'if errorlevel 4 echo four or more> LEVEL.TXT' \
  'if errorlevel 3 echo three> LEVEL.TXT' 'errlvl.exe 0' \
  'if not errorlevel 1 echo then zero>> LEVEL.TXT' > "$start/TOOLS/LEVELS.BAT"
printf '%s\r\n' '@echo off' 'hello' 'hello' > "$start/TOOLS/TWICE.BAT"
# Whether a resident helper is loaded, told in a file.
# (An IF's redirection makes its file whether or not the IF holds, as DOS makes it.)
printf '%s\r\n' '@echo off' 'tsrchk' 'if errorlevel 1 goto missing' 'echo present> RES.TXT' \
  'goto end' ':missing' 'echo missing> RES.TXT' ':end' > "$start/TOOLS/CHKRES.BAT"
# Output that speaks the in-band guest marks of earlier releases, then a question.
printf '%s\r\n' '@echo off' 'type MARKS.TXT' 'choice /c:sn' 'if errorlevel 2 echo n> CHOSE.TXT' \
  'if not errorlevel 2 echo s> CHOSE.S' > "$start/TOOLS/MARKS.BAT"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
printf '[mixer]\nnosound=true\n' > "$XDG_CONFIG_HOME/krshell/dosbox.conf"
start_xvfb
# A command that fails outside the checks says where, instead of ending the test silently.
set -E
trap 'echo "e2e_dos: line $LINENO: $BASH_COMMAND failed" >&2' ERR

# A pixel of the shell's window itself, in window coordinates.
window_pixel() {
  xwd -silent -id "$window" > "$work/shot.xwd"
  convert "xwd:$work/shot.xwd" -format "%[pixel:p{$1,$2}]" info:
}
# The session's machine: DOSBox, the child of the shell's keeper.
emulator_of_run() {
  local child
  for child in $(pgrep -P "$shell_pid"); do pgrep -x dosbox -P "$child" || true; done | head -n1
}
# The command line that runs: the shell's child on a terminal (the keeper has none), but for
# the pause after a run.
command_of_run() {
  local child
  for child in $(pgrep -P "$shell_pid"); do
    [ "$(ps -o tty= -p "$child" | tr -d ' ')" != "?" ] && ps -o args= -p "$child"
  done | grep -v ' /C Pause$' | head -n1
}
# Waits for a DOS program's blue screen (WAITKEY's) to fill the shell's picture, in a window of
# WxH ($WIDTH x $HEIGHT by default), sampled at its corners and centre; sets emulator.
wait_guest() {
  local w=${1:-$WIDTH} h=${2:-$HEIGHT}
  local iw=$((w / 640 * 640)) ih=$((h / 480 * 480))
  if [ "${3:-}" = full ]; then iw=$((w < h * 4 / 3 ? w : h * 4 / 3)); ih=$((iw * 3 / 4)); fi
  local x0=$(((w - iw) / 2)) y0=$(((h - ih) / 2))
  for _ in $(seq 100); do
    emulator=$(emulator_of_run)
    if [ -n "$emulator" ] && [ "$(window_pixel $((x0 + 2)) $((y0 + 2)))" = "$blue" ] &&
      [ "$(window_pixel $((x0 + iw - 3)) $((y0 + ih - 3)))" = "$blue" ] &&
      [ "$(window_pixel $((x0 + iw / 2)) $((y0 + ih / 2)))" = "$blue" ]; then
      { [ "$x0" -lt 2 ] || [ "$(window_pixel $((x0 - 2)) $((y0 + ih / 2)))" = "srgb(0,0,0)" ]; } ||
        fail "no black bars beside the picture in $w x $h"
      return 0
    fi
    sleep 0.1
  done
  fail "the DOS program's screen never filled the shell's picture in $w x $h"
}
wait_run_over() {
  for _ in $(seq 100); do
    [ -z "$(command_of_run)" ] && return 0
    sleep 0.1
  done
  fail "the run did not end"
}
wait_file() { # file, what it shows
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done
  fail "$(basename "$1") never came ($2)"
}
# The pause after a run, on the text screen the program left: the menu is gone until a key.
pause_then_menu() {
  wait_run_over
  sleep 0.3
  [ "$(pixel 86 72)" != "$green" ] || fail "the menu came back without the pause"
  key space
  expect_pixel 86 72 "$green" "program menu again"
}
# How many pixels of a colour a framebuffer rectangle x y w h holds.
colour_count() {
  xwd -silent -id "$window" > "$work/shot.xwd"
  convert "xwd:$work/shot.xwd" -crop "$(($3 * scale))x$(($4 * scale))+$(($1 * scale))+$(($2 * scale))" \
    -fill black +opaque "$5" -fill white -opaque "$5" -format '%[fx:int(mean*w*h+0.5)]' info:
}
# Waits until a framebuffer rectangle x y w h holds more than `least` pixels of a colour.
expect_count() { # x y w h colour least what
  local got=0
  for _ in $(seq 100); do
    # (A shot fails while the emulator's window comes or goes.)
    got=$(colour_count "$1" "$2" "$3" "$4" "$5" 2>/dev/null) || got=0
    [ "$got" -gt "$6" ] && return 0
    sleep 0.1
  done
  fail "$7: $got pixels of $5"
}
blue="srgb(0,0,170)"
yellow="srgb(255,255,85)"
grey170="srgb(170,170,170)"
text_top=40                                    # the text mode's 400 rows in the 480

# --- Enter a game and four DOS programs through the Setup editors.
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
entry() { # x y name program template
  click "$1" "$2"
  type_text "$3"; key Return
  type_text "d"
  type_text "tools"; key Return
  type_text "$4"; key Return
  [ -n "$5" ] && type_text "$5"
  key Return
}
entry 150 70 "Where" where "%D -n %P"          # writes what it sees
entry 318 70 "Waitkey" waitkey ""              # a screen of its own, keys up to Enter
entry 486 70 "Levels" levels ""                # the batch file
entry 150 102 "Hello" twice ""                 # HELLO, then HELLO again on its screen
entry 318 102 "Marks" marks ""                 # old marks, then CHOICE
entry 486 102 "Resident" tsr ""               # loads a resident helper
entry 150 134 "Check" chkres ""                # is it there?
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
wait_file "$start/TOOLS/WHERE.TXT" "WHERE ran"
pause_then_menu
[ "$(sed -n 1p "$start/TOOLS/WHERE.TXT")" = " D:\\GAMES\\NOVA -n 3$(printf '%12s\r' '')" ] || \
  fail "command tail: $(sed -n 1p "$start/TOOLS/WHERE.TXT" | od -c)"
[ "$(sed -n 2p "$start/TOOLS/WHERE.TXT")" = $'D:\\TOOLS\r' ] || \
  fail "current directory: $(sed -n 2p "$start/TOOLS/WHERE.TXT")"
[ -z "$(ls -A "$HOME")" ] || fail "the emulator wrote into HOME: $(ls -A "$HOME")"

# --- The session's machine: up before the first DOS program, the same for every run, and what
# a program leaves resident there for the next run.
machine=$(emulator_of_run)
[ -n "$machine" ] || fail "no DOS machine was started ahead of the first run"
check_resident() { # what CHKRES finds
  rm -f "$start/TOOLS/RES.TXT"
  click 150 134
  wait_file "$start/TOOLS/RES.TXT" "CHKRES ran"
  pause_then_menu
  [ "$(cat "$start/TOOLS/RES.TXT")" = "$1"$'\r' ] || fail "the helper: $(cat "$start/TOOLS/RES.TXT")"
}
check_resident missing
click 486 102
sleep 0.5
pause_then_menu
check_resident present
[ "$(emulator_of_run)" = "$machine" ] || fail "the machine changed between runs"

# --- LEVELS: each program's error level is the next line's IF ERRORLEVEL.
click 486 70
wait_file "$start/TOOLS/LEVEL.TXT" "the batch file ran"
# Its second program may still be starting: the pause comes after it.
for _ in $(seq 100); do grep -q "then zero" "$start/TOOLS/LEVEL.TXT" && break; sleep 0.1; done
pause_then_menu
[ "$(cat "$start/TOOLS/LEVEL.TXT")" = $'three\r\nthen zero\r' ] || \
  fail "error levels: $(od -c "$start/TOOLS/LEVEL.TXT")"

# --- HELLO twice: its last screen stays, the pause under it where DOS left the cursor (row 3,
# column 20): its line in light grey, its full block in yellow; the second HELLO started on the
# first one's screen, at that cursor, its block a row further down.
click 150 102
# (The emulator's window may not be there yet, or gone already: the screen is waited for.)
# (Columns 42 to 44: the pause's "nue" of "continue", past the end of HELLO's own line.)
expect_count 336 $((text_top + 48)) 24 16 "$grey170" 40 "the pause under HELLO's screen"
wait_run_over
[ "$(colour_count 0 "$text_top" 176 16 "$grey170")" -gt 100 ] || fail "HELLO's line is not on the screen"
[ "$(pixel 4 $((text_top + 24)))" = "$yellow" ] || fail "HELLO's yellow block is not on the screen"
[ "$(pixel 4 $((text_top + 72)))" = "$yellow" ] || fail "the second HELLO did not start on the first one's screen"
key space
expect_pixel 86 72 "$green" "program menu after HELLO"

# --- WAITKEY: keys typed from the click on reach it in order, before its window even shows;
# among them one held down while its window comes up and the keyboard is handed over to it.
type_ahead() { # the keys typed, the key held
  rm -f "$start/TOOLS/KEY.TXT"
  # shellcheck disable=SC2046
  xdotool mousemove --window "$window" $(at 318 70) click 1 type --delay 10 "$1"
  xdotool keydown "$2"
  wait_guest
  xdotool keyup "$2" key Return
  wait_file "$start/TOOLS/KEY.TXT" "$1$2"
  [ "$(cat "$start/TOOLS/KEY.TXT")" = "$1$2" ] || fail "keys typed ahead: $(cat "$start/TOOLS/KEY.TXT")"
  pause_then_menu
}
type_ahead "typed ahea" d

# --- WAITKEY: its screen fills the shell's picture; Ctrl+C and Ctrl+Break reach it as DOS gives
# them, and the shell goes on.
rm -f "$start/TOOLS/KEY.TXT"
click 318 70
wait_guest
expect_pixel 320 240 "$blue" "the DOS program's blue screen in the shell's window"
expect_pixel 600 300 "$blue" "the DOS program's screen, scaled"
xdotool key ctrl+c ctrl+Pause Return
wait_file "$start/TOOLS/KEY.TXT" "Ctrl+C"
[ "$(od -An -tx1 "$start/TOOLS/KEY.TXT" | tr -d ' ')" = 034200 ] ||
  fail "Ctrl+C, Ctrl+Break: $(od -c "$start/TOOLS/KEY.TXT")"
kill -0 "$shell_pid" || fail "Ctrl+C ended the shell"
pause_then_menu

# --- A resize rescales the picture, 4:3, with black bars around it.
rm -f "$start/TOOLS/KEY.TXT"
click 318 70
wait_guest
xdotool windowsize "$window" 1000 900
wait_guest 1000 900
xdotool windowsize "$window" "$WIDTH" "$HEIGHT"
wait_guest
# --- Alt+Enter toggles the shell's full screen (with a window manager that does it), the
# picture following; DOSBox never sees it, and keys still reach the program.
evilwm > /dev/null 2>&1 &
wm_pid=$!
sleep 0.5
xdotool key alt+Return
screen=$(xdpyinfo | awk '/dimensions:/ { print $2 }')
for _ in $(seq 50); do
  [ "$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')" = "$screen" ] && break
  sleep 0.1
done
# Full screen fills the screen's height at 4:3 (its width, on a narrower screen).
wait_guest "${screen%x*}" "${screen#*x}" full
xdotool key alt+Return
wait_guest
xdotool key x Return
wait_file "$start/TOOLS/KEY.TXT" "keys after Alt+Enter"
[ "$(cat "$start/TOOLS/KEY.TXT")" = x ] || fail "keys after Alt+Enter: $(cat "$start/TOOLS/KEY.TXT")"
kill "$wm_pid"
wait "$wm_pid" 2>/dev/null || true
pause_then_menu

# --- Under a window manager that frames and focuses windows (openbox), keys typed from the
# click on still reach the program in order.
start_openbox
type_ahead "under openbo" x
kill "$wm_pid"
wait "$wm_pid" 2>/dev/null || true

# --- Output cannot steer the shell: the marks that once announced a guest window (naming
# another client's process), a screen mark and their answers, printed by TYPE, move no window,
# take no keyboard, answer no question and blank nothing.
xmessage -geometry +1000+700 "another client" &
other=$!
for _ in $(seq 50); do other_window=$(xdotool search --class Xmessage 2>/dev/null | head -n1) && [ -n "$other_window" ] && break; sleep 0.1; done
[ -n "$other_window" ] || fail "xmessage's window never came"
printf '\033]5150;guest=%s;ready\a\033]5150;screen\a\033_krshell-guest\033\\\033_krshell-guest;screen\033\\marks shown\r\n' \
  "$other" > "$start/TOOLS/MARKS.TXT"
rm -f "$start/TOOLS/CHOSE.TXT" "$start/TOOLS/CHOSE.S"
click 318 102
expect_count 0 "$text_top" 88 16 "$grey170" 20 "the text after the marks"
sleep 0.5
[ -e "$start/TOOLS/CHOSE.TXT" ] || [ -e "$start/TOOLS/CHOSE.S" ] && fail "CHOICE was answered without a key"
xwininfo -children -id "$other_window" | grep -q "Parent window id: .*(the root window)" ||
  fail "the other client's window was moved: $(xwininfo -children -id "$other_window" | grep Parent)"
key n
wait_file "$start/TOOLS/CHOSE.TXT" "CHOICE answered"
[ "$(cat "$start/TOOLS/CHOSE.TXT")" = $'n\r' ] || fail "CHOICE's answer: $(cat "$start/TOOLS/CHOSE.TXT")"
sleep 0.3
[ "$(pixel 86 72)" != "$green" ] || fail "the pause was answered without a key"
key space
expect_pixel 86 72 "$green" "program menu after the marks"
kill "$other" 2>/dev/null || true

# --- A flood of keys across a DOS program's start and end (WHERE ends at once): the program,
# the pause after it and the menu take what they take, and the shell answers once it is over.
rm -f "$start/TOOLS/WHERE.TXT"
before=$(hwm_kib)
click 150 70
"$key_flood" 2 > /dev/null
wait_file "$start/TOOLS/WHERE.TXT" "WHERE ran in the flood"
idle || fail "the shell stayed busy after the flood"
expect_pixel 86 72 "$green" "program menu after the flood"
# (Under AddressSanitizer Xlib reads slower than the server fills it, as input.sh says.)
case "$(ldd "$krshell")" in *libasan*) ;; *)
  [ $(($(hwm_kib) - before)) -lt 32768 ] || fail "the flood grew the shell from $before to $(hwm_kib) KiB" ;;
esac

# --- The emulator killed under the shell: the pause and the menu come back; the next run gets
# a fresh machine, without the helper.
click 318 70
wait_guest
kill -9 "$emulator"
pause_then_menu
check_resident missing

# --- Closing the window while a DOS program runs ends the shell, and the emulator with it.
click 318 70
wait_guest
"$close_window" "$window"
for _ in $(seq 100); do kill -0 "$shell_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$shell_pid" 2>/dev/null && fail "the shell went on after its window closed"
wait_exit
[ "$status" = 0 ] || fail "exit status after closing: $status"
for _ in $(seq 50); do kill -0 "$emulator" 2>/dev/null || break; sleep 0.1; done
kill -0 "$emulator" 2>/dev/null && fail "the emulator outlived the shell"
echo "e2e_dos: 1 passed, 0 failed"
