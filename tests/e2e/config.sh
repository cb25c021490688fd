#!/usr/bin/env bash
# A new user's first launch from the desktop menu (a fresh home directory, nothing but a
# configuration file mapping D: to a disk elsewhere): the shell runs in its data directory,
# mapped as E: since the file names D:, the user enters a game and a program on D: through
# Setup, and the program runs from there with the game's directory and the player's number.
set -euo pipefail
krshell=$(realpath "$1")
desktop_entry=$(realpath "$(dirname "$0")/../../data/krshell.desktop")
work=$(mktemp -d)
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
start_xvfb

home="$work/home"
disk="$work/disk"
data="$home/.local/share/krshell"
conf="$home/.config/krshell/krshell.conf"
mkdir -p "$home/.config/krshell" "$disk/games" "$disk/tools"
cat > "$conf" <<EOF
# The games disk.
[drives]
D = $disk
EOF
cat > "$disk/tools/report.sh" <<'SH'
#!/bin/sh
echo "REPORT $*"
printf '%s|' "$@" > "$HOME/../args.txt"
pwd >> "$HOME/../args.txt"
SH
chmod +x "$disk/tools/report.sh"
before=$(md5sum < "$conf")

from_desktop() {
  cd "$home"
  unset XDG_DATA_HOME XDG_CONFIG_HOME
  for letter in {A..Z}; do unset "KRSHELL_DRIVE_$letter"; done
  HOME="$home" PATH="$(dirname "$krshell"):$PATH"
  eval "exec $(sed -n 's/^Exec=//p' "$desktop_entry")"
}
launch from_desktop
expect_pixel 320 300 "$grey" "main screen after a desktop launch"
[ "$(readlink "/proc/$shell_pid/cwd")" = "$data" ] || fail "desktop launch runs in $(readlink "/proc/$shell_pid/cwd")"

setup_game Nova d games 3                      # D: is the disk the file maps
# From the pause after a run: the program menu, the main screen, Exit, and the shell's end with
# status 0.
pause_then_exit() {
  key space                                    # the pause
  expect_pixel 86 72 "$green" "program menu again"
  click 480 230                                # Exit
  expect_pixel 10 102 "$green" "main screen again"
  click 610 100                                # Exit
  wait_exit
  [ "$status" = 0 ] || fail "exit status $status: $output"
}

setup_program Report d tools report "%D -n %P"

click 30 100                                   # game 0
expect_pixel 86 72 "$green" "program menu, slot 0 in use"
click 150 70                                   # slot 0: runs from D:
within test -s "$work/args.txt" || true
[ "$(cat "$work/args.txt" 2>/dev/null)" = "$disk/games|-n|3|$disk/tools" ] ||
  fail "arguments: $(cat "$work/args.txt" 2>/dev/null)"
pause_then_exit
[ -z "$output" ] || fail "the shell said: $output"

# The lists went to the data directory, which the interpreter saw as E:, the first letter
# from D: that the file does not name; the home directory holds nothing else, and the
# configuration file is as the user wrote it.
head -c 24 "$data/krgame.dat" | grep -q '^Nova                  3 ' || fail "krgame.dat: $(head -c 72 "$data/krgame.dat" | od -c | head -3)"
[ "$(head -c 3 "$data/krdrive.dat")" = 'E:\' ] || fail "krdrive.dat: $(od -c "$data/krdrive.dat" | head -2)"
[ "$(ls -A "$home" | tr '\n' ' ')" = ".config .local " ] || fail "home directory holds $(ls -A "$home")"
[ "$(md5sum < "$conf")" = "$before" ] || fail "the configuration file was written"

# --- A desktop launch whose file names a D: that is not there (the games disk not mounted):
# the window shows the problem on a page of its own before the main screen, standard error
# has it too, and D: stays unmapped for the whole run; the data directory is E:, the letter it
# would have had with the disk there, so a game saved on D: never resolves inside it.
home="$work/home2"
data="$home/.local/share/krshell"
mkdir -p "$home/.config/krshell" "$data/tools"
printf '[drives]\nD = %s\n' "$work/missing" > "$home/.config/krshell/krshell.conf"
cat > "$data/tools/env.sh" <<'SH'
#!/bin/sh
env > "$HOME/../env.txt"
SH
chmod +x "$data/tools/env.sh"
launch from_desktop
problem="$home/.config/krshell/krshell.conf:2: D: $work/missing: No such file or directory"
# The page: text mode (black), its first row written in light grey.
expect_pixel 320 300 "srgb(0,0,0)" "the problems' page before the main screen"
row0_shows_text() {
  xwd -silent -id "$window" | convert xwd:- -crop "$((640 * scale))x$((16 * scale))+0+$((40 * scale))" \
    -unique-colors txt:- | grep -q 'srgb(170,170,170)'
}
within row0_shows_text || fail "nothing written on the problems' page"
grep -qxF "$problem" "$work/shell.log" || fail "standard error: $(cat "$work/shell.log")"
key space
expect_pixel 320 300 "$grey" "main screen after the page"
setup_game Nova e tools 3
setup_program Env e tools env "%D"
click 30 100                                   # game 0
expect_pixel 86 72 "$green" "program menu, slot 0 in use"
click 150 70                                   # slot 0: writes its environment
within test -s "$work/env.txt" || fail "the program did not run"
pause_then_exit
grep -qxF "KRSHELL_DRIVE_E=$data" "$work/env.txt" || fail "the data directory is not E: $(grep KRSHELL_DRIVE "$work/env.txt")"
! grep -q '^KRSHELL_DRIVE_D=' "$work/env.txt" || fail "D: mapped: $(grep KRSHELL_DRIVE_D "$work/env.txt")"
[ "$(head -c 3 "$data/krdrive.dat")" = 'E:\' ] || fail "krdrive.dat: $(od -c "$data/krdrive.dat" | head -2)"
echo "e2e config: 2 passed, 0 failed"
