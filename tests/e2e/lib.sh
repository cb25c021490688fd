# Shared by the end-to-end scripts: a display of their own, the shell started in a start
# directory, and the checks a user's eye makes. Sourced after `set -euo pipefail`; the caller
# sets `krshell` (the binary) and `work` (a scratch directory removed at the end).
xvfb_pid=""
shell_pid=""
# The longest a check waits for what it expects, in seconds: room for a busy two-core machine
# under the sanitizers. A check that passes returns as soon as it sees it.
e2e_wait=${KRSHELL_E2E_WAIT:-30}
start="$work/start"
mkdir -p "$start"

cleanup() {
  [ -n "$shell_pid" ] && kill "$shell_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Runs the command every 0.1 s until it succeeds; false once $e2e_wait seconds have passed.
within() {
  local end=$((SECONDS + e2e_wait))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# The window as it was when a check failed goes into the test's own directory beside where it
# runs (ctest's: build/tests/e2e-<script>/), one file per run, so that runs side by side (the
# plain and the sanitizer build, or by hand) keep their own; the message names it.
fail() {
  local shot
  shot="$PWD/e2e-$(basename "$0" .sh)/failure-$$.png"
  if [ -n "${window:-}" ] && mkdir -p "$(dirname "$shot")" && \
    xwd -silent -id "$window" > "$work/failure.xwd" 2>/dev/null && \
    convert "xwd:$work/failure.xwd" "$shot" 2>/dev/null; then
    echo "e2e: $* (screenshot: $shot)" >&2
  else
    echo "e2e: $*" >&2
  fi
  exit 1
}

# A display of our own, WIDTHxHEIGHT (1600x1200 by default), with the server's further
# options after it. -noreset: without it the server resets when its last client leaves, and
# a shell started just then cannot connect.
start_xvfb() {
  exec 3> "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 "${1:-1600x1200}x24" -nolisten tcp -noreset "${@:2}" > "$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  within test -s "$work/displayfd" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/displayfd")"
}

# Whether a window manager manages the screen.
wm_checks() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; }

# Whether openbox manages a probe window (WM_STATE) within 2 s; the probe is gone after.
manages_probe() {
  local probe managed=no
  xmessage -title krshell-probe probe > /dev/null 2>&1 &
  probe=$!
  for _ in $(seq 20); do
    grep -q 'window state' <<< "$(xprop -name krshell-probe WM_STATE 2> /dev/null)" && managed=yes && break
    sleep 0.1
  done
  kill "$probe" 2> /dev/null || true
  wait "$probe" 2> /dev/null || true
  for _ in $(seq 20); do xdotool search --name krshell-probe > /dev/null 2>&1 || break; sleep 0.1; done
  [ "$managed" = yes ]
}

# openbox, with its default settings, once it manages windows; its pid in $wm_pid. It names
# itself the window manager (_NET_SUPPORTING_WM_CHECK) before it has read its theme, which
# takes seconds while the font cache is still cold (a fresh machine's first run), and a
# window mapped meanwhile may stay unmapped for good: so probe windows come and go until
# openbox manages one.
start_openbox() {
  openbox --sm-disable > "$work/openbox.log" 2>&1 &
  wm_pid=$!
  within manages_probe || fail "openbox did not start: $(cat "$work/openbox.log")"
}

# Starts the shell by the command given and finds its window; its output in $work/shell.log,
# the scale of the picture in $scale.
launch() {
  "$@" > "$work/shell.log" 2>&1 &
  shell_pid=$!
  window=$(timeout "$e2e_wait" xdotool search --sync --name "Korundelith Shell" | head -n1) || fail "no window"
  local geometry
  geometry=$(xdotool getwindowgeometry --shell "$window")
  eval "$geometry"
  scale=$((WIDTH / 640))
  [ "$scale" -ge 1 ] || fail "window too small: $WIDTH"
}
# From a terminal, in a start directory ($start by default) mapped as D:. SIGINT and SIGQUIT
# as a terminal's Ctrl+C and Ctrl+\ send them: a background job would start with them ignored.
from_terminal() {
  local dir=${1:-$start}
  cd "$dir" && KRSHELL_DRIVE_D="$dir" exec env --default-signal=INT,QUIT "$krshell"
}
start_shell() { launch from_terminal "$@"; }

# Framebuffer pixel -> colour of the window there.
pixel() {
  xwd -silent -id "$window" > "$work/shot.xwd"
  convert "xwd:$work/shot.xwd" -format "%[pixel:p{$(($1 * scale)),$(($2 * scale))}]" info:
}

# Whether the framebuffer pixel shows the colour; what it shows in $got ("no picture" while
# the window is not shown yet: a window manager maps it a moment after the shell asks).
pixel_is() {
  got=$(pixel "$1" "$2" 2> /dev/null) || got="no picture"
  [ "$got" = "$3" ]
}

# Waits until the framebuffer pixel shows the colour.
expect_pixel() {
  local got=""
  within pixel_is "$1" "$2" "$3" || fail "pixel ($1,$2) is $got, not $3 ($4)"
}

# Framebuffer pixel -> window coordinates, for xdotool.
at() { echo "$(($1 * scale + scale / 2)) $(($2 * scale + scale / 2))"; }
click() {
  # shellcheck disable=SC2046
  xdotool mousemove --window "$window" $(at "$1" "$2") click 1
  sleep 0.25
}
type_text() { xdotool type --window "$window" --delay 30 "$1"; sleep 0.2; }
key() { xdotool key --window "$window" "$1"; sleep 0.2; }

# From the main screen: Setup, Games, game slot 0 filled in and saved; ends on the Setup menu.
setup_game() { # name, drive letter, directory, player number
  click 350 100                                # Setup
  expect_pixel 86 72 "$green" "Setup menu's Games indicator"
  click 130 70                                 # Games
  expect_pixel 96 70 "$dark" "Games shown pressed"
  click 30 100                                 # row 0
  type_text "$1"; key Return
  type_text "$2"
  type_text "$3"; key Return
  type_text "$4"; key Return
  click 480 70                                 # Exit, then save
  type_text "y"
  expect_pixel 86 72 "$green" "back on the Setup menu"
}
# From the Setup menu: Programs, program slot 0 filled in and saved; ends on the main screen.
setup_program() { # name, drive letter, directory, program file, template
  click 300 70                                 # Programs
  expect_pixel 86 72 "$dim" "program slot 0 not in use"
  click 150 70                                 # slot 0
  type_text "$1"; key Return
  type_text "$2"
  type_text "$3"; key Return
  type_text "$4"; key Return
  type_text "$5"; key Return
  expect_pixel 86 72 "$green" "program slot 0 in use"
  click 480 230                                # Exit, then save
  type_text "y"
  click 480 70                                 # Setup menu's Exit
  expect_pixel 10 102 "$green" "game 0 in use"
}
# The shell's peak memory so far, in KiB.
hwm_kib() { awk '/^VmHWM/ { print $2 }' "/proc/$shell_pid/status"; }

# Waits until the file is there, as long as the shell works: a program's output takes the
# time the machine gives it (three million terminal reports take 20 s here, and minutes under
# the sanitizers on two busy cores), so only 20 s in which the shell used no processor time
# and the file did not come is a failure, or 10 minutes in all.
until_done() { # file, what
  local before now still=0
  before=$(awk '{ print $14 + $15 }' "/proc/$shell_pid/stat")
  for _ in $(seq 6000); do
    [ -e "$1" ] && return 0
    sleep 0.1
    now=$(awk '{ print $14 + $15 }' "/proc/$shell_pid/stat" 2>/dev/null) || fail "the shell died before the end of $2"
    if [ "$now" = "$before" ]; then still=$((still + 1)); else still=0; fi
    before=$now
    [ "$still" -lt 200 ] || fail "no end of $2: the shell has done nothing for 20 s"
  done
  fail "no end of $2 in 10 minutes"
}

# Waits until the shell has ended; false if it still runs after $e2e_wait seconds.
gone() { ! kill -0 "$1" 2>/dev/null; }
ended() { within gone "$shell_pid"; }

# Waits until the shell uses no processor time for 0.3 s, at most 30 s; false if it stays busy.
idle() {
  local before now
  before=$(awk '{ print $14 + $15 }' "/proc/$shell_pid/stat")
  for _ in $(seq 100); do
    sleep 0.3
    now=$(awk '{ print $14 + $15 }' "/proc/$shell_pid/stat")
    [ "$now" = "$before" ] && return 0
    before=$now
  done
  return 1
}

# Waits for the shell to end; its exit status in $status, what it printed in $output.
wait_exit() {
  status=0
  wait "$shell_pid" || status=$?
  shell_pid=""
  output=$(cat "$work/shell.log")
}

grey="srgb(85,85,85)"        # colour 8, the background
violet="srgb(40,0,141)"      # colour 0 after the shell's palette: text cells
light="srgb(85,85,255)"      # colour 9, raised box edges
dark="srgb(0,0,0)"           # colour 1, dark box edges
green="srgb(85,255,85)"      # colour 10: in use, can be chosen
dim="srgb(0,170,0)"          # colour 2: not in use
