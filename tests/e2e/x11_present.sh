#!/usr/bin/env bash
# The window's presents on a real X server (x11_present_test.cpp): once on a server that
# shares memory with its clients (MIT-SHM), where large changes go through memory of the
# shell's own, and once on one that does not, where SDL's update is the way.
set -euo pipefail
tests=$(realpath "$1")
work=$(mktemp -d)
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
for server in "with MIT-SHM" "without MIT-SHM"; do
  if [ "$server" = "with MIT-SHM" ]; then start_xvfb; else start_xvfb 1600x1200 -extension MIT-SHM; fi
  "$tests" || fail "$server"
  kill "$xvfb_pid"
  wait "$xvfb_pid" 2> /dev/null || true
  xvfb_pid=""
done
echo "e2e x11 present: passed with and without MIT-SHM"
