#!/usr/bin/env bash
# Every benchmark of the project in one table, each figure beside its baseline measured in
# the same run. Needs Xvfb: the window is real.
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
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
row() { rows+=("$(printf '%-34s %12s   %-26s %12s %8s   %s' "$@")"); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }

# --- micro benchmarks, medians of five repetitions
"$build/bench/micro_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2> /dev/null > "$work/micro.csv"
median() { # name -> microseconds
  awk -F, -v n="\"$1_median\"" '$1 == n { t = $3; u = $5; gsub(/"/, "", u);
    if (u == "ns") t /= 1000; else if (u == "ms") t *= 1000; printf "%.1f", t }' "$work/micro.csv"
}
pair() { # label, benchmark, baseline label, baseline benchmark, target
  local a b
  a=$(median "$2")
  b=$(median "$4")
  row "$1" "$a us" "$3" "$b us" "$(ratio "$a" "$b")" "$5"
}
pair "draw main screen" BM_DrawMainMenu "clear the framebuffer" BM_ClearScreen "< 50 us"
pair "draw Setup menu" BM_DrawSetupMenu "clear the framebuffer" BM_ClearScreen "< 50 us"
pair "draw program menu" BM_DrawModuleMenu "clear the framebuffer" BM_ClearScreen "< 50 us"
pair "present a frame at 2x" BM_SdlPresent "bare SDL surface update" BM_SdlBareUpdate "< 1 ms"
pair "load both lists" BM_LoadLists "plain read of the bytes" BM_PlainRead ""
pair "save both lists (atomic)" BM_SaveLists "plain write + fsync" BM_PlainWriteFsync ""
pair "save both lists (atomic)" BM_SaveLists "plain write" BM_PlainWrite ""
pair "GetDir through krcmd" BM_GetDir "fork+exec /bin/true" BM_ForkExecTrue "< 3x"
pair "run a command on a pty" BM_RunCommandLine "forkpty+exec /bin/true" BM_ForkptyExecTrue "< +2 ms"

# --- whole processes: first frame, peak memory, idle CPU
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }  # time on a CPU, nanoseconds
launch() { # program... ; sets pid, first_ms
  rm -f "$work/frame"
  BENCH_T0_NS=$(date +%s%N) BENCH_OUT="$work/frame" \
    LD_PRELOAD="$build/bench/libfirst_frame.so" "$@" > /dev/null 2>&1 &
  pid=$!
  for _ in $(seq 200); do [ -s "$work/frame" ] && break; sleep 0.02; done
  first_ms=$(awk '{ printf "%.1f", $1 / 1e6 }' "$work/frame")
}
start="$work/start"
mkdir -p "$start"
measure() { # label, runs, program...
  local label=$1 runs=$2
  shift 2
  local times=() mems=()
  for _ in $(seq "$runs"); do
    (cd "$start" && KRSHELL_DRIVE_D="$start" launch "$@"; echo "$first_ms $(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")"; kill "$pid"; wait "$pid" 2>/dev/null || true) >> "$work/$label"
  done
  sort -n "$work/$label" | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'
}
read -r shell_ms shell_kb < <(measure shell 7 "$build/krshell")
read -r min_ms min_kb < <(measure minimal 7 "$build/bench/sdl_minimal")
row "start to first frame" "$shell_ms ms" "minimal SDL2 program" "$min_ms ms" "$(ratio "$shell_ms" "$min_ms")" "< 1.2x"
row "peak memory (VmHWM)" "$((shell_kb / 1024)) MiB" "minimal SDL2 program" "$((min_kb / 1024)) MiB" \
  "$(ratio "$shell_kb" "$min_kb")" "< 1.2x"

idle_cpu() { # seconds, pid -> percent of one core
  local before after
  before=$(cpu_ns "$2")
  sleep "$1"
  after=$(cpu_ns "$2")
  awk -v d=$((after - before)) -v s="$1" 'BEGIN { printf "%.3f%%", 100 * d / 1e9 / s }'
}
(cd "$start" && KRSHELL_DRIVE_D="$start" exec "$build/krshell") > /dev/null 2>&1 &
shell_pid=$!
"$build/bench/sdl_minimal" > /dev/null 2>&1 &
min_pid=$!
sleep 1
shell_idle=$(idle_cpu 10 "$shell_pid")
min_idle=$(idle_cpu 10 "$min_pid")
kill "$min_pid" 2>/dev/null || true
row "CPU idle on the main screen, 10 s" "$shell_idle" "minimal SDL2 program" "$min_idle" "" "< 0.2%"

# A program that waits for a key in text mode.
mkdir -p "$start/t"
printf '#!/bin/sh\nread x\n' > "$start/t/wait.sh"
chmod +x "$start/t/wait.sh"
kill "$shell_pid" 2>/dev/null || true
wait "$shell_pid" 2>/dev/null || true
printf 'Bench%15s  3 \\\000%39s 1  1 \r\n' '' '' > "$start/krgame.dat"
printf 'Wait        3 \\T\000%37s WAIT     %20s 1 \r\n' '' '' > "$start/krprog.dat"
(cd "$start" && KRSHELL_DRIVE_D="$start" exec "$build/krshell") > /dev/null 2>&1 &
shell_pid=$!
window=$(timeout 10 xdotool search --sync --name "Korundelith Shell" | head -n1)
sleep 0.5
xdotool mousemove --window "$window" 60 200 click 1
sleep 0.5
xdotool mousemove --window "$window" 300 140 click 1
sleep 1
waiting=$(idle_cpu 10 "$shell_pid")
row "CPU while a program waits in text mode" "$waiting" "" "" "" "< 1%"
kill "$shell_pid" 2>/dev/null || true

printf '%-34s %12s   %-26s %12s %8s   %s\n' "benchmark" "figure" "baseline" "figure" "ratio" "target"
printf '%s\n' "${rows[@]}"
