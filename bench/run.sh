#!/usr/bin/env bash
# Every benchmark of the project in one table, each figure beside its baseline measured in
# the same run. Needs Xvfb: the window is real.
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
xvfb_pid=""
weston_pid=""
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset > /dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/displayfd")"

rows=()
# One row of the table. The target is checked where it can be: "<= N unit" against the
# figure, "<= Nx" against the ratio, "<= +N unit" against figure minus baseline, "= 0" for a
# count; a figure that misses its target is marked "MISSED".
row() { # label, figure, unit, baseline label, baseline figure, ratio, target
  local mark=""
  if [ -n "$7" ] && ! awk -v a="$2" -v b="$5" -v r="${6%x}" -v t="$7" 'BEGIN {
      split(t, w, " "); n = w[2]; sub(/^\+/, "", n); n += 0
      if (t ~ /^= /) exit !(a == n)
      if (w[2] ~ /x$/) exit !(r <= n)
      if (w[2] ~ /^\+/) exit !(a - b <= n)
      exit !(a <= n) }'; then
    mark="MISSED"
  fi
  rows+=("$(printf '%-40s %9s %-4s  %-26s %9s %-4s %8s   %-12s %s' "$1" "$2" "$3" "$4" "$5" \
    "${5:+$3}" "$6" "$7" "$mark")")
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }

# --- micro benchmarks, medians of five repetitions. The one with a counter runs on its own:
# the CSV reporter wants the same counters in every row.
micro() { # filter, output
  LD_PRELOAD="$build/bench/libpresent_hook.so" "$build/bench/micro_bench" --benchmark_filter="$1" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv \
    2> /dev/null > "$2"
}
micro -BM_SdlRedrawUnchanged "$work/micro.csv"
micro BM_SdlRedrawUnchanged "$work/counters.csv"
median() { # name -> microseconds
  awk -F, -v n="\"$1_median\"" '$1 == n { t = $3; u = $5; gsub(/"/, "", u);
    if (u == "ns") t /= 1000; else if (u == "ms") t *= 1000; printf "%.1f", t }' "$work/micro.csv"
}
counter() { # name, counter -> its median value
  awk -F, -v n="\"$1_median\"" -v c="$2" 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == c) col = i }
    $1 == n { printf "%.2f", $col }' "$work/counters.csv"
}
pair() { # label, benchmark, baseline label, baseline benchmark, target
  local a b
  a=$(median "$2")
  b=$(median "$4")
  row "$1" "$a" us "$3" "$b" "$(ratio "$a" "$b")" "$5"
}
pair "draw main screen" BM_DrawMainMenu "clear the framebuffer" BM_ClearScreen "<= 50 us"
pair "draw Setup menu" BM_DrawSetupMenu "clear the framebuffer" BM_ClearScreen "<= 50 us"
pair "draw program menu" BM_DrawModuleMenu "clear the framebuffer" BM_ClearScreen "<= 50 us"
pair "present a whole frame at 2x" BM_SdlPresent "bare SDL surface update" BM_SdlBareUpdate "<= 1.4x"
pair "a DOS program's changed frame, taken and presented" BM_GuestFramePresent "present a whole frame at 2x" BM_SdlPresent "<= 1.3x"
row "surface updates of a no-change redraw" "$(counter BM_SdlRedrawUnchanged updates)" "" "" "" "" "= 0"
pair "load both lists" BM_LoadLists "plain read of the bytes" BM_PlainRead "<= 6x"
pair "save both lists (atomic)" BM_SaveLists "plain write + fsync" BM_PlainWriteFsync "<= 2.5x"
pair "save both lists (atomic)" BM_SaveLists "plain replace, flushed" BM_PlainReplace "<= 1.5x"
pair "GetDir through krcmd" BM_GetDir "fork+exec /bin/true" BM_ForkExecTrue "<= 1.5x"
pair "run a command on a pty" BM_RunCommandLine "forkpty+exec /bin/true" BM_ForkptyExecTrue "<= +2000 us"
pair "krcmd /C true" BM_KrcmdTrue "fork+exec /bin/true" BM_ForkExecTrue "<= 2.5x"
pair "krcmd /C true" BM_KrcmdTrue "a C++ program that execs /bin/true" BM_CxxExecTrue "<= +500 us"
pair "krcmd /C true, 20,000 files first on PATH" BM_KrcmdTrueBigPath "fork+exec /bin/true" BM_ForkExecTrue "<= 3x"
pair "krcmd /C unknown name, 20,000 files first" BM_KrcmdUnknownBigPath "fork+exec /bin/true" BM_ForkExecTrue "<= 3x"
pair "krcmd /C mixed-case name, 20,000 files first" BM_KrcmdMixedCaseBigPath "fork+exec /bin/true" BM_ForkExecTrue "<= 3x"
pair "krcmd /C unknown 100,000-char command" BM_KrcmdUnknownLong "fork+exec /bin/true" BM_ForkExecTrue "<= 10000 us"
pair "program menu run to its pause, null backend" BM_ProgramMenuRun "two forkpty+exec /bin/true" BM_TwoForkptyExecTrue "<= 3x"

# --- whole processes: first frame, peak memory, idle CPU
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }  # time on a CPU, nanoseconds
launch() { # program... ; sets pid, first_ms
  rm -f "$work/frame"
  BENCH_T0_NS=$(date +%s%N) BENCH_OUT="$work/frame" \
    LD_PRELOAD="$build/bench/libpresent_hook.so" "$@" > /dev/null 2>&1 &
  pid=$!
  for _ in $(seq 200); do [ -s "$work/frame" ] && break; sleep 0.02; done
  first_ms=$(awk '{ printf "%.1f", $1 / 1e6 }' "$work/frame")
}
start="$work/start"
mkdir -p "$start"
measure() { # label, program... ; one run, its first frame and peak memory added to the label's
  local label=$1
  shift
  (cd "$start" && KRSHELL_DRIVE_D="$start" launch "$@"; echo "$first_ms $(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")"; kill "$pid"; wait "$pid" 2>/dev/null || true) >> "$work/$label"
}
median_run() { sort -n "$work/$1" | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'; }
# The shell and its baseline in turn (A B A B ...), so that a change of load during the runs
# moves both figures alike instead of the ratio.
for _ in $(seq 7); do
  measure shell "$build/krshell"
  measure minimal "$build/bench/sdl_minimal"
done
read -r shell_ms shell_kb < <(median_run shell)
read -r min_ms min_kb < <(median_run minimal)
row "start to first frame" "$shell_ms" ms "minimal SDL2 program" "$min_ms" "$(ratio "$shell_ms" "$min_ms")" "<= 1.1x"
row "peak memory (VmHWM)" "$((shell_kb / 1024))" MiB "minimal SDL2 program" "$((min_kb / 1024))" \
  "$(ratio "$shell_kb" "$min_kb")" "<= 1.2x"

# How often a process was woken: the times any of its threads was put on a CPU.
wakeups() { cat /proc/"$1"/task/*/schedstat | awk '{ n += $3 } END { print n }'; }
# CPU over 10 s of the shell and of the minimal SDL2 window side by side, from the time each
# spent on a CPU (nanoseconds), in percent of one core; with a second label, also how often
# each was woken meanwhile, with a target of none.
cpu_beside_minimal() { # label, target[, wake-up label]
  "$build/bench/sdl_minimal" > /dev/null 2>&1 &
  local min_pid=$! shell_before min_before shell_woken min_woken
  sleep 1
  shell_before=$(cpu_ns "$shell_pid")
  min_before=$(cpu_ns "$min_pid")
  shell_woken=$(wakeups "$shell_pid")
  min_woken=$(wakeups "$min_pid")
  sleep 10
  shell_woken=$(($(wakeups "$shell_pid") - shell_woken))
  min_woken=$(($(wakeups "$min_pid") - min_woken))
  local shell_cpu min_cpu
  shell_cpu=$(awk -v d=$(($(cpu_ns "$shell_pid") - shell_before)) 'BEGIN { printf "%.4f", 100 * d / 1e10 }')
  min_cpu=$(awk -v d=$(($(cpu_ns "$min_pid") - min_before)) 'BEGIN { printf "%.4f", 100 * d / 1e10 }')
  kill "$min_pid" 2>/dev/null || true
  wait "$min_pid" 2>/dev/null || true
  if [ -n "$1" ]; then row "$1" "$shell_cpu" % "minimal SDL2 window" "$min_cpu" "" "$2"; fi
  if [ -n "${3:-}" ]; then row "$3" "$shell_woken" "" "minimal SDL2 window" "$min_woken" "" "= 0"; fi
}
(cd "$start" && KRSHELL_DRIVE_D="$start" exec "$build/krshell") > /dev/null 2>&1 &
shell_pid=$!
cpu_beside_minimal "CPU on the main screen, 10 s" "<= 0.01 %" "wake-ups, main screen, 10 s, X11"
# The session's DOS machine meanwhile: DOSBox, the child of the shell's keeper, started once the
# main screen was up and idle since, and its memory beside the shell's.
machine_of() { # shell pid -> the machine's pid
  local child
  for child in $(pgrep -P "$1"); do pgrep -x dosbox -P "$child" || true; done | head -n1
}
machine=$(machine_of "$shell_pid")
if [ -n "$machine" ]; then
  machine_before=$(cpu_ns "$machine")
  machine_woken=$(wakeups "$machine")
  sleep 10
  row "the idle DOS machine's CPU, 10 s" \
    "$(awk -v d=$(($(cpu_ns "$machine") - machine_before)) 'BEGIN { printf "%.4f", 100 * d / 1e10 }')" \
    % "" "" "" "= 0 %"
  row "the idle DOS machine's wake-ups, 10 s" "$(($(wakeups "$machine") - machine_woken))" "" \
    "" "" "" "= 0"
  machine_kb=$(awk '/VmRSS/ { print $2 }' "/proc/$machine/status")
  # Beside DOSBox on its own at its prompt, in its window, as long up.
  mkdir -p "$work/dosbox-home"
  HOME="$work/dosbox-home" dosbox > /dev/null 2>&1 &
  bare_pid=$!
  sleep 5
  bare_kb=$(awk '/VmRSS/ { print $2 }' "/proc/$bare_pid/status")
  kill "$bare_pid" 2>/dev/null || true
  wait "$bare_pid" 2>/dev/null || true
  row "the DOS machine's memory (VmRSS)" "$((machine_kb / 1024))" MiB "bare DOSBox at its prompt" \
    "$((bare_kb / 1024))" "$(ratio "$machine_kb" "$bare_kb")" "<= 1.2x"
  row "the DOS machine's memory (VmRSS)" "$((machine_kb / 1024))" MiB "the shell's peak memory" \
    "$((shell_kb / 1024))" "$(ratio "$machine_kb" "$shell_kb")" "<= 5x"
else
  echo "bench: the shell started no DOS machine" >&2
fi

# A program that waits for a key in text mode.
mkdir -p "$start/t"
printf '#!/bin/sh\nread x\n' > "$start/t/wait.sh"
chmod +x "$start/t/wait.sh"
kill "$shell_pid" 2>/dev/null || true
wait "$shell_pid" 2>/dev/null || true
printf 'Bench%15s  3 \\\000%39s 1  1 \r\n' '' '' > "$start/krgame.dat"
printf 'Wait        3 \\T\000%37s WAIT     %20s 1 \r\n' '' '' > "$start/krprog.dat"
# The shell on game 0's program menu; sets shell_pid and window.
program_menu() {
  (cd "$start" && KRSHELL_DRIVE_D="$start" exec "$build/krshell") > /dev/null 2>&1 &
  shell_pid=$!
  window=$(timeout 10 xdotool search --sync --name "Korundelith Shell" | head -n1)
  sleep 0.5
  xdotool mousemove --window "$window" 60 200 click 1
  sleep 0.5
}
# CPU while the program menu's first entry runs and waits, once it has had its time to start.
cpu_while_waiting() { # label, seconds to start, target[, wake-up label]
  program_menu
  xdotool mousemove --window "$window" 300 140 click 1
  sleep "$2"
  cpu_beside_minimal "$1" "${3:-<= 0.02 %}" "${4:-}"
  kill "$shell_pid" 2>/dev/null || true
  wait "$shell_pid" 2>/dev/null || true
}
cpu_while_waiting "CPU while a program waits in text mode, 10 s" 1 "" "wake-ups, text mode, 10 s, X11"

# --- The shell's runs in the real window, each timed to when the window showed its end: the
# preloaded hook notes the time of the shell's every present (BENCH_LAST), and the clicks and
# keys go through one xdotool that reads them from a pipe, so that its start is not timed.
shown_menu() { # the shell on game 0's program menu, clicks on fd 5; sets shell_pid, window
  (cd "$start" && KRSHELL_DRIVE_D="$start" BENCH_LAST="$work/last" \
    LD_PRELOAD="$build/bench/libpresent_hook.so" exec "$build/krshell") > /dev/null 2>&1 &
  shell_pid=$!
  window=$(timeout 10 xdotool search --sync --name "Korundelith Shell" | head -n1)
  rm -f "$work/clicks"
  mkfifo "$work/clicks"
  xdotool - < "$work/clicks" > /dev/null 2>&1 &
  clicker_pid=$!
  exec 5> "$work/clicks"
  sleep 0.5
  echo "mousemove --window $window 60 200 click 1" >&5
  sleep 0.5
}
shown_menu_end() {
  exec 5>&-
  wait "$clicker_pid" 2>/dev/null || true
  kill "$shell_pid" 2>/dev/null || true
  wait "$shell_pid" 2>/dev/null || true
}
# Once the shell has presented nothing for 0.3 s (it shows the Pause prompt), the time of its
# last present less $1 (seconds, as $EPOCHREALTIME gives them, or a file holding them), in ms.
shown_since() {
  local before now since=$1
  now=$(cat "$work/last")
  while sleep 0.3; before=$now; now=$(cat "$work/last"); [ "$now" != "$before" ]; do :; done
  [ -f "$since" ] && since=$(cat "$since")
  awk -v t="$now" -v s="$since" 'BEGIN { printf "%.1f\n", (t / 1e9 - s) * 1000 }'
}
median_of() { sort -n "$1" | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'; }

# A program's text output in the real window: cat of a file of 80-column lines from the
# program's start (its own clock) to the Pause after it shown, beside the floor, the same
# program on a pty read straight into libvterm (bench/pty_floor), each run of one after one of
# the other.
text_output() { # MiB, runs
  awk 'BEGIN { split("the of and to in is that for it as with was on be by this are or his from", w)
    for (i = 0; i < 13107; ++i) { s = sprintf("%7d", i)
      for (j = 0; length(s) < 79; ++j) s = s " " w[(i * 7 + j) % 20 + 1]
      print substr(s, 1, 79) } }' > "$work/text1"
  for _ in $(seq "$1"); do cat "$work/text1"; done > "$work/text"
  printf '#!/bin/bash\necho "$EPOCHREALTIME" > %s/t0\ncat %s/text\n' "$work" "$work" \
    > "$start/t/text.sh"
  chmod +x "$start/t/text.sh"
  printf 'Text        3 \\T\000%37s TEXT     %20s 1 \r\n' '' '' > "$start/krprog.dat"
  rm -f "$work/text-shell" "$work/text-floor"
  shown_menu
  for _ in $(seq "$2"); do
    echo "mousemove --window $window 300 140 click 1" >&5
    sleep 0.5
    shown_since "$work/t0" >> "$work/text-shell"
    echo "key --window $window space" >&5
    sleep 0.5
    read -r _ end < <("$build/bench/pty_floor" "$start/t/text.sh")
    awk -v t="$end" -v s="$(cat "$work/t0")" 'BEGIN { printf "%.1f\n", (t / 1e9 - s) * 1000 }' \
      >> "$work/text-floor"
  done
  shown_menu_end
  rm -f "$work/text" "$work/text1"
  local shell_ms floor_ms
  shell_ms=$(median_of "$work/text-shell")
  floor_ms=$(median_of "$work/text-floor")
  row "text output, $1 MiB, to the Pause shown" "$shell_ms" ms "pty read into libvterm alone" \
    "$floor_ms" "$(ratio "$shell_ms" "$floor_ms")" "<= 1.1x"
}
text_output 10 7
text_output 100 3

# A program-menu run in the real window: the click on an entry that runs /bin/true to the
# Pause after it shown, beside the two processes it starts, each as bare as can be.
menu_run_shown() { # runs
  printf 'True        3 \\T\000%37s TRUE     %20s 1 \r\n' '' '' > "$start/krprog.dat"
  rm -f "$work/run-shell" "$work/run-floor"
  shown_menu
  for _ in $(seq "$1"); do
    local t0=$EPOCHREALTIME
    echo "mousemove --window $window 300 140 click 1" >&5
    sleep 0.2
    shown_since "$t0" >> "$work/run-shell"
    echo "key --window $window space" >&5
    sleep 0.3
    "$build/bench/pty_floor" -n 2 /bin/true |
      awk '{ printf "%.2f\n", ($2 - $1) / 1e6 }' >> "$work/run-floor"
  done
  shown_menu_end
  local shell_ms floor_ms
  shell_ms=$(median_of "$work/run-shell")
  floor_ms=$(median_of "$work/run-floor")
  row "program menu run, click to the Pause shown" "$shell_ms" ms "two forkpty+exec /bin/true" \
    "$floor_ms" "$(ratio "$shell_ms" "$floor_ms")" "<= 3x"
}
menu_run_shown 11

# --- The same waits on Wayland: weston 10 the compositor (its x11 backend on this display, its
# pixman renderer), the shell and the minimal window without DISPLAY. Clicks go to weston's
# window, each entering it from outside (weston follows the X pointer's motion otherwise).
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
weston --backend=x11-backend.so --use-pixman --socket=krshell-bench --width=1400 --height=1100 \
  --debug > /dev/null 2>&1 &
weston_pid=$!
x11=$DISPLAY
for _ in $(seq 100); do [ -e "$XDG_RUNTIME_DIR/krshell-bench" ] && break; sleep 0.05; done
export WAYLAND_DISPLAY=krshell-bench
unset DISPLAY
wayland_click() { # x y in the window's content
  local x y
  read -r x y < <(weston-debug scene-graph 2> /dev/null | grep -A1 "'Korundelith Shell'" |
    sed -n 's/.*position: (\(-*[0-9]*\), \(-*[0-9]*\)).*/\1 \2/p' | head -n1)
  DISPLAY=$x11 xdotool mousemove 1590 1190
  DISPLAY=$x11 xdotool mousemove $((x + $1)) $((y + $2)) click 1
  sleep 0.5
}
(cd "$start" && KRSHELL_DRIVE_D="$start" exec "$build/krshell") > /dev/null 2>&1 &
shell_pid=$!
sleep 1
cpu_beside_minimal "" "" "wake-ups, main screen, 10 s, Wayland"
wayland_click 60 200
wayland_click 300 140
sleep 1
pgrep -P "$shell_pid" > /dev/null || echo "bench: no program runs for the Wayland text mode row" >&2
cpu_beside_minimal "" "" "wake-ups, text mode, 10 s, Wayland"
kill "$shell_pid" "$weston_pid" 2>/dev/null || true
wait "$shell_pid" "$weston_pid" 2>/dev/null || true
weston_pid=""
export DISPLAY=$x11
unset WAYLAND_DISPLAY
# DOS programs run with the settings krcmd gives them, none of the user's: an empty
# configuration directory. The baselines use DOSBox's own defaults through a dosbox.conf there.
export XDG_CONFIG_HOME="$work/config"
defaults="$work/defaults"
mkdir -p "$XDG_CONFIG_HOME" "$defaults/krshell"
printf '[cpu]\ncycles=auto\n' > "$defaults/krshell/dosbox.conf"

# The same with a DOS program waiting for a key inside the window: the emulator works, the
# shell shows what it draws.
cp "$build/tests/fixtures/WAITKEY.COM" "$start/t/"
printf 'Waitkey     3 \\T\000%37s WAITKEY  %20s 1 \r\n' '' '' > "$start/krprog.dat"
# The shell presents the DOS program's screen: its text cursor blinks, four frames a second.
cpu_while_waiting "CPU while a DOS program waits for a key, 10 s" 3 "<= 0.2 %"

# The emulator itself meanwhile (the session's machine, the keeper's child), beside DOSBox at
# its own default speed: a program that waits for a key through DOS (WAITKEY), and one that
# polls the BIOS for it (POLLKEY).
cp "$build/tests/fixtures/POLLKEY.COM" "$start/t/"
emulator_cpu() { # configuration directory, program -> percent of one core over 10 s
  printf 'Waitkey     3 \\T\000%37s %-8s %20s 1 \r\n' '' "$2" '' > "$start/krprog.dat"
  XDG_CONFIG_HOME="$1" program_menu
  xdotool mousemove --window "$window" 300 140 click 1
  sleep 3
  local emulator before
  emulator=$(machine_of "$shell_pid")
  before=$(cpu_ns "$emulator")
  sleep 10
  awk -v d=$(($(cpu_ns "$emulator") - before)) 'BEGIN { printf "%.1f", 100 * d / 1e10 }'
  kill "$shell_pid" 2>/dev/null || true
  wait "$shell_pid" 2>/dev/null || true
}
bare_cpu() { # program -> percent of one core over 10 s, DOSBox alone at its defaults
  mkdir -p "$work/dosbox-home"
  (cd "$start/t" && HOME="$work/dosbox-home" exec dosbox -c "mount t ." -c "t:" -c "$1") \
    > /dev/null 2>&1 &
  local pid=$! before
  sleep 3
  before=$(cpu_ns "$pid")
  sleep 10
  awk -v d=$(($(cpu_ns "$pid") - before)) 'BEGIN { printf "%.1f", 100 * d / 1e10 }'
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
for program in WAITKEY POLLKEY; do
  waiting=$(emulator_cpu "$XDG_CONFIG_HOME" "$program")
  waiting_bare=$(bare_cpu "$program")
  row "DOSBox's CPU while $program waits, 10 s" "$waiting" % "bare DOSBox at its defaults" \
    "$waiting_bare" "$(ratio "$waiting" "$waiting_bare")" "<= 1x"
  row "DOSBox's CPU while $program waits, 10 s" "$waiting" % "" "" "" "<= 2 %"
done

# A CPU-bound DOS tool (WORK.COM, some 13 million instructions) run by krcmd from start to end,
# beside the same at DOSBox's default speed.
cp "$build/tests/fixtures/WORK.COM" "$start/t/"
dos_work() { # configuration directory -> milliseconds, median of five
  for _ in $(seq 5); do
    local t0
    t0=$(date +%s%N)
    (cd "$start/t" && KRSHELL_DRIVE_D="$start" XDG_CONFIG_HOME="$1" "$build/krcmd" /C work) \
      > /dev/null 2>&1
    echo $((($(date +%s%N) - t0) / 1000000))
  done | sort -n | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'
}
work_ms=$(dos_work "$XDG_CONFIG_HOME")
work_defaults_ms=$(dos_work "$defaults")
row "a CPU-bound DOS tool, start to end" "$work_ms" ms "the same at DOSBox's defaults" \
  "$work_defaults_ms" "$(ratio "$work_ms" "$work_defaults_ms")" "<= 0.2x"

# A DOS program: the click on its entry to its first output (WHERE.COM writes its file first
# thing) in the session's machine, up since the shell started, beside a bare DOSBox started and
# ended.
dos_start() { # -> milliseconds, median of seven
  mkdir -p "$start/t"
  cp "$build/tests/fixtures/WHERE.COM" "$start/t/"
  printf 'Where       3 \\T\000%37s WHERE    %20s 1 \r\n' '' '' > "$start/krprog.dat"
  program_menu
  sleep 1
  for _ in $(seq 7); do
    rm -f "$start/t/WHERE.TXT"
    local t0
    t0=$(date +%s%N)
    # xdotool returns some 100 ms after its click: the output is looked for meanwhile.
    xdotool mousemove --window "$window" 300 140 click 1 &
    while [ ! -e "$start/t/WHERE.TXT" ]; do sleep 0.001; done
    echo $((($(date +%s%N) - t0) / 1000000)) >> "$work/dos"
    wait $!
    sleep 1.5
    xdotool key --window "$window" space
    sleep 0.5
  done
  kill "$shell_pid" 2>/dev/null || true
  wait "$shell_pid" 2>/dev/null || true
  sort -n "$work/dos" | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'
}
bare_dosbox() {
  mkdir -p "$work/dosbox-home"
  for _ in $(seq 8); do
    local t0
    t0=$(date +%s%N)
    HOME="$work/dosbox-home" dosbox -c exit > /dev/null 2>&1
    echo $((($(date +%s%N) - t0) / 1000000)) >> "$work/bare"
  done
  tail -n 7 "$work/bare" | sort -n | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'
}
dos_ms=$(dos_start)
bare_ms=$(bare_dosbox)
row "click to a DOS program's first output" "$dos_ms" ms "" "" "" "<= 30 ms"
row "click to a DOS program's first output" "$dos_ms" ms "bare dosbox -c exit" "$bare_ms" \
  "$(ratio "$dos_ms" "$bare_ms")" "<= 0.04x"

# The second and later DOS programs of one batch file, each from the end of the one before:
# eleven against one, in krcmd's own machine, median of five each.
printf '@echo off\r\nerrlvl 1\r\n' > "$start/t/ONE.BAT"
{ printf '@echo off\r\n'; for _ in $(seq 11); do printf 'errlvl 1\r\n'; done; } > "$start/t/ELEVEN.BAT"
cp "$build/tests/fixtures/ERRLVL.COM" "$start/t/"
batch_ms() { # batch file -> microseconds, median of five
  for _ in $(seq 5); do
    local t0
    t0=$(date +%s%N)
    (cd "$start/t" && KRSHELL_DRIVE_D="$start" SDL_VIDEODRIVER=dummy "$build/krcmd" /C "$1") \
      > /dev/null 2>&1
    echo $((($(date +%s%N) - t0) / 1000))
  done | sort -n | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'
}
one_us=$(batch_ms one)
eleven_us=$(batch_ms eleven)
row "a batch file's later DOS programs, each" \
  "$(awk -v a="$eleven_us" -v b="$one_us" 'BEGIN { printf "%.1f", (a - b) / 10 / 1000 }')" ms \
  "" "" "" "<= 15 ms"

printf '%-40s %14s  %-26s %14s %8s   %s\n' "benchmark" "figure" "baseline" "figure" "ratio" "target"
printf '%s\n' "${rows[@]}"
