#!/usr/bin/env bash
# Every way of ending the shell ends it with status 0 and nothing on stderr, run after run:
# Exit on the main screen (clicked as soon as it shows), Ctrl+C, the window's close button
# and SIGTERM.
set -euo pipefail
krshell=$(realpath "$1")
close_window=$(realpath "$2")
runs=${3:-30}
work=$(mktemp -d)
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
start_xvfb

# Ends the shell one way; each run must end with 0 and print nothing.
end_with() {
  start_shell
  expect_pixel 10 102 "$dim" "main screen"
  case "$1" in
    exit) xdotool mousemove --window "$window" $(at 610 100) click 1 ;;
    ctrl-c) xdotool mousemove --window "$window" $(at 320 300) key ctrl+c ;;  # XTEST, as in run.sh
    close) "$close_window" "$window" ;;
    sigterm) kill -TERM "$shell_pid" ;;
  esac
  ended || fail "$1: the shell is still running"
  wait_exit
  [ "$status" = 0 ] || fail "$1, run $2: exit status $status: $output"
  [ -z "$output" ] || fail "$1, run $2: printed: $output"
}

for i in $(seq "$runs"); do end_with exit "$i"; done
for way in ctrl-c close sigterm; do
  for i in $(seq 5); do end_with "$way" "$i"; done
done
echo "e2e exit: $((runs + 15)) runs passed"
