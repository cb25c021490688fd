#!/usr/bin/env bash
# End to end: the real krshell in a real X server, driven by xdotool like a user. From an
# empty start directory a game and a program are entered, saved, and run after a restart;
# then programs that attack the text screen, and programs whose children outlive them.
set -euo pipefail

krshell=$(realpath "$1")
desktop_entry=$(realpath "$(dirname "$0")/../../data/krshell.desktop")
close_window=$(realpath "$2")
work=$(mktemp -d)
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
mkdir -p "$start/tools" "$start/games"
start_xvfb

# Without a display the shell says so and fails, its own message first.
if out=$(env -u XDG_RUNTIME_DIR DISPLAY=:9999 "$krshell" 2>&1); then fail "started without a display"; fi
case "$out" in "krshell: cannot open its window"*) ;; *) fail "no window message first: $out" ;; esac

cat > "$start/tools/report.sh" <<'SH'
#!/bin/sh
echo "REPORT OUTPUT $*"
printf '%s|' "$@" > ../args.txt
pwd >> ../args.txt
SH
chmod +x "$start/tools/report.sh"

# --- First run: an empty start directory; enter a game and a program.
start_shell
expect_pixel 320 300 "$grey" "main screen background"
expect_pixel 241 20 "$violet" "title cells"
expect_pixel 319 100 "$light" "Setup box, left edge"
expect_pixel 399 100 "$dark" "Setup box, right edge"
expect_pixel 10 102 "$dim" "game 0 not in use"
expect_pixel 309 103 "$green" "Setup indicator"
expect_pixel 414 103 "$dim" "Help indicator"

setup_game Nova d games 3
setup_program Report d tools report "%D -n %P"
click 610 100                                  # Exit, beyond the drawn box
wait_exit
[ "$status" = 0 ] || fail "exit status $status: $output"

# The line as the file format gives it: name, drive, directory with its NUL, number, ready.
printf 'Nova%16s  3 \\GAMES\000%33s 3  1 \r\n' '' '' > "$work/line0"
head -c 72 "$start/krgame.dat" | cmp -s - "$work/line0" || \
  fail "krgame.dat line 0: $(head -c 72 "$start/krgame.dat" | od -c | head -5)"
[ "$(wc -c < "$start/krgame.dat")" = 720 ] || fail "krgame.dat size"
[ "$(wc -c < "$start/krprog.dat")" = 1335 ] || fail "krprog.dat size"
head -c 89 "$start/krprog.dat" | grep -q 'REPORT   %D -n %P' || fail "krprog.dat line 0"

# --- Second run: the lists are back; run the program for the game.
start_shell
expect_pixel 10 102 "$green" "game 0 in use after the restart"
expect_pixel 64 97 "$violet" "game 0's name cells"
click 30 100                                   # game 0
expect_pixel 86 72 "$green" "program menu, slot 0 in use"
click 150 70                                   # slot 0: runs in text mode
expect_pixel 320 300 "srgb(0,0,0)" "text mode"
within test -s "$start/args.txt" || fail "the program did not start"
[ "$(cat "$start/args.txt")" = "$start/games|-n|3|$start/tools" ] || fail "arguments: $(cat "$start/args.txt")"
[ "$(readlink "/proc/$shell_pid/cwd")" = "$start/tools" ] || fail "cwd while running"
# The program's output on the text screen: light grey glyphs on black in its first row.
row0_shows_text() {
  xwd -silent -id "$window" | convert xwd:- -crop "$((640 * scale))x$((16 * scale))+0+$((40 * scale))" \
    -unique-colors txt:- | grep -q 'srgb(170,170,170)'
}
within row0_shows_text || fail "no output on the text screen"
key space                                      # the pause
expect_pixel 86 72 "$green" "program menu again"

# Runs program slot 0 with another script behind it; back on the program menu after the pause.
run_program() { # script body, what it does
  printf '#!/bin/sh\n%s\ntouch ../done\n' "$1" > "$start/tools/report.sh"
  rm -f "$start/done"
  click 150 70
  until_done "$start/done" "the program that $2"
  sleep 0.3
  kill -0 "$shell_pid" 2>/dev/null || fail "the shell died of a program that $2"
  key space
  expect_pixel 86 72 "$green" "program menu after a program that $2"
}
run_program 'printf "\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18mcolours\033[m\n"' \
  "prints an 18-parameter colour sequence"
before=$(hwm_kib)
run_program 'yes "$(printf "\033[c\033[6n\033[>c")" | head -n 1000000' "asks 3 million reports"
after=$(hwm_kib)
# Each unanswered report used to be kept: 40 MB for these.
[ $((after - before)) -lt 8192 ] || fail "peak memory grew from $before to $after KiB"
click 480 230                                  # Exit
expect_pixel 10 102 "$green" "main screen again"
[ "$(readlink "/proc/$shell_pid/cwd")" = "$start" ] || fail "cwd after Exit"
xdotool key --window "$window" ctrl+c 2>/dev/null || true   # a break request ends it the normal way
wait_exit
# xdotool gives up once the window has gone, before it releases the keys; the server (which
# does not reset) would keep them down and the next shell would start with Ctrl+C held.
xdotool keyup ctrl+c
[ "$status" = 0 ] || fail "exit status after Ctrl+C: $status: $output"
# --- Launched by its desktop entry's command from the home directory, as a desktop does: the
# shell runs in its data directory, made on first launch and mapped as a drive, and writes
# nothing into the home directory.
home="$work/home"
data="$home/.local/share/krshell"
mkdir -p "$home"
from_desktop() {
  cd "$home" && unset XDG_DATA_HOME
  HOME="$home" PATH="$(dirname "$krshell"):$PATH"
  eval "exec $(sed -n 's/^Exec=//p' "$desktop_entry")"
}
launch from_desktop
expect_pixel 320 300 "$grey" "main screen after a desktop launch"
[ "$(readlink "/proc/$shell_pid/cwd")" = "$data" ] || fail "desktop launch runs in $(readlink "/proc/$shell_pid/cwd")"
[ "$(stat -c %a "$data")" = 700 ] || fail "data directory mode $(stat -c %a "$data")"
click 350 100                                  # Setup
expect_pixel 86 72 "$green" "Setup menu's Games indicator"
click 130 70                                   # Games
expect_pixel 96 70 "$dark" "Games shown pressed"
click 480 70                                   # Exit, then save
type_text "y"
expect_pixel 86 72 "$green" "back on the Setup menu"
click 480 70                                   # Setup menu's Exit
expect_pixel 10 102 "$dim" "main screen again"
click 610 100                                  # Exit
wait_exit
[ "$status" = 0 ] || fail "exit status after a desktop launch: $status: $output"
[ "$(wc -c < "$data/krgame.dat")" = 720 ] || fail "krgame.dat not saved in the data directory"
# The interpreter saw the same drive map: the directory it reported is the data drive's root.
[ "$(head -c 3 "$data/krdrive.dat")" = 'D:\' ] || fail "krdrive.dat: $(od -c "$data/krdrive.dat" | head -2)"
[ "$(ls -A "$home")" = .local ] || fail "home directory holds $(ls -A "$home")"
# --- A start directory from a DOS PC: KRGAME.DAT in capitals is the list, and a save
# replaces it under that name.
dos="$work/dos"
mkdir -p "$dos/games"
{
  cat "$work/line0"
  for _ in $(seq 9); do printf '%20s  0 \000%39s    0 \r\n' '' ''; done
} > "$dos/KRGAME.DAT"
start_shell "$dos"
expect_pixel 10 102 "$green" "KRGAME.DAT's game 0 in use"
click 350 100                                  # Setup
click 130 70                                   # Games
click 30 135                                   # row 1
type_text "Vega"; key Return
type_text "d"
type_text "games"; key Return
type_text "4"; key Return
click 480 70                                   # Exit, then save
type_text "y"
expect_pixel 86 72 "$green" "back on the Setup menu after the save"
click 480 70                                   # Setup menu's Exit
expect_pixel 10 134 "$green" "game 1 in use"
click 610 100
wait_exit
[ "$status" = 0 ] || fail "exit status $status: $output"
[ ! -e "$dos/krgame.dat" ] || fail "a second krgame.dat beside KRGAME.DAT"
[ "$(wc -c < "$dos/KRGAME.DAT")" = 720 ] || fail "KRGAME.DAT size"
head -c 72 "$dos/KRGAME.DAT" | cmp -s - "$work/line0" || fail "KRGAME.DAT line 0 changed"
[ "$(dd if="$dos/KRGAME.DAT" bs=72 skip=1 count=1 2>/dev/null | head -c 24)" = "Vega                  3 " ] || \
  fail "KRGAME.DAT line 1: $(dd if="$dos/KRGAME.DAT" bs=72 skip=1 count=1 2>/dev/null | od -c | head -3)"
extra=$(ls "$dos" | grep -v -e '^KRGAME.DAT$' -e '^krdrive.dat$' -e '^games$' || true)
[ -z "$extra" ] || fail "left behind: $extra"

# --- However the shell ends while a program runs, the program's whole process group ends
# with it, children that ignore SIGHUP too, and so do the processes that left the group: one
# in a session of its own (setsid), one that a double fork orphaned as well. Each ending
# signal (SIGHUP as the terminal the shell was started from closing), the close button, and
# the display going away, last.
cat > "$start/tools/report.sh" <<'SH'
#!/bin/sh
trap '' HUP
sleep 1000 &
echo $! > ../child.pid
setsid sh -c 'echo $$ > ../session.pid; exec sleep 1000' &
(setsid sh -c 'echo $$ > ../forked.pid; exec sleep 1000' &)
while [ ! -s ../session.pid ] || [ ! -s ../forked.pid ]; do sleep 0.01; done
echo $$ > ../program.pid
exec sleep 1000
SH
runs() { [ -e "/proc/$1" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
stopped() { ! runs "$1"; }
for ending in SIGTERM SIGINT SIGHUP SIGQUIT close display; do
  rm -f "$start/child.pid" "$start/program.pid" "$start/session.pid" "$start/forked.pid"
  start_shell
  click 30 100                                 # game 0
  expect_pixel 86 72 "$green" "program menu before $ending"
  click 150 70                                 # slot 0
  within test -s "$start/program.pid" || fail "the program did not start before $ending"
  case $ending in
    SIG*) kill -s "$ending" "$shell_pid" ;;
    close) "$close_window" "$window" ;;
    display) kill "$xvfb_pid"; xvfb_pid="" ;;
  esac
  ended || fail "the shell outlived $ending"
  wait_exit
  if [ "$ending" = display ]; then
    # The display server going away ends the shell with an error, at once.
    [ "$status" != 0 ] || fail "exit status 0 without a display"
    grep -q "lost the connection to the display" "$work/shell.log" || fail "no message: $(cat "$work/shell.log")"
  else
    [ "$status" = 0 ] || fail "exit status $status after $ending: $output"
  fi
  for pid in $(cat "$start/program.pid" "$start/child.pid" "$start/session.pid" "$start/forked.pid"); do
    within stopped "$pid" || { kill -9 "$pid"; fail "process $pid outlived the shell ($ending)"; }
  done
done
echo "e2e: 1 passed, 0 failed"
