#!/usr/bin/env bash
# The differential test of krcmd's batch language. Each case of the corpus beside this script
# is a directory (GROUP/CASE/) whose MAIN.BAT runs once in DOSBox's own shell and once through
# krcmd, each time from a copy of the directory mapped as drive D:, and every file it leaves
# there must be the same, byte for byte. Where DOSBox 0.74 departs from MS-DOS, MAIN.expect
# beside it holds the MS-DOS outcome written by hand, with the reason, and krcmd is held to
# that instead (a "== <stdout>" section holds what krcmd shows on the screen).
#
#   run.sh KRCMD [GROUP/CASE...]     (KEEP=DIR keeps the last two snapshots compared)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
krcmd=$(realpath "$1")
shift

if [ $# -gt 1 ] || [ $# -eq 0 ]; then
  mapfile -t cases < <(if [ $# -gt 0 ]; then printf '%s\n' "$@"; else
    find "$here" -name MAIN.BAT -printf '%h\n' | sort; fi)
  if ! command -v dosbox >/dev/null; then
    echo "batch: dosbox is not installed; only the cases with a written expectation run"
  fi
  results=$(mktemp)
  trap 'rm -f "$results"' EXIT
  printf '%s\n' "${cases[@]}" | xargs -P 8 -I{} "$0" "$krcmd" {} >"$results" 2>&1 || true
  cat "$results"
  passed=$(grep -c '^PASS ' "$results" || true)
  failed=$(grep -c '^FAIL ' "$results" || true)
  skipped=$(grep -c '^SKIP ' "$results" || true)
  echo "batch: $passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ] || exit 1
  [ "$passed" -gt 0 ] || exit 77
  exit 0
fi

case_dir=$(realpath "$1")
name=MAIN
label=${case_dir#"$here"/}
expect="$case_dir/MAIN.expect"
tmp=$(mktemp -d /tmp/krbatch.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
work="$tmp/d"

# The case's files, its batch files with CR LF line ends as DOS keeps them.
fresh() {
  local dir=${1:-$work}
  rm -rf "$dir"
  cp -r "$case_dir" "$dir"
  rm -f "$dir/MAIN.expect"
  for bat in "$dir"/*.BAT; do sed -i 's/$/\r/' "$bat"; done
}

# Every file and directory the case left, names upper-cased (DOS has no case), contents whole;
# the dates, times, free space and volume serial number of a listing masked (in DOSBox's
# layout and in MS-DOS's), the directory's host path shown as <work>, the sanitizers' settings
# left out.
snapshot() {
  local root=$1
  (cd "$root" && find . -mindepth 1 -print0 | sort -z) |
    while IFS= read -r -d '' path; do
      local shown
      shown=$(printf '%s' "${path#./}" | tr '[:lower:]' '[:upper:]')
      if [ -d "$root/$path" ]; then
        printf '=== %s/\n' "$shown"
      else
        printf '=== %s\n' "$shown"
        cat "$root/$path"
        printf '\n'
      fi
    done | sed -E -e 's/[0-9]{2}-[0-9]{2}-[0-9]{4} [ 0-9][0-9]:[0-9]{2}/DATE TIME/' \
      -e 's/ +[0-9,]+ Bytes free\./ N Bytes free./' -e "s#$work#<work>#g" \
      -e 's/[0-9]{2}-[0-9]{2}-[0-9]{2}  [ 0-9][0-9]:[0-9]{2}[ap]/DATE TIME/' \
      -e 's/ +[0-9,]+ bytes free/ N bytes free/' \
      -e 's/Serial Number is [0-9A-F]{4}-[0-9A-F]{4}/Serial Number is XXXX-XXXX/' \
      -e '/^(A|L|UB)SAN_OPTIONS=/d'
}

# The tree a written expectation describes: the case's own files, and "== NAME" starts a file
# (its lines end in CR LF), "== NAME/" a directory, "== <stdout>" the screen; "#" lines are
# the reasons.
expected_tree() {
  local root=$1 current=""
  fresh "$root"
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      '#'*) ;;
      '== '*/)
        current=""
        mkdir -p "$root/${line#== }"
        ;;
      '== '*)
        current="$root/${line#== }"
        mkdir -p "$(dirname "$current")"
        : >"$current"
        ;;
      *) [ -n "$current" ] && printf '%s\r\n' "$line" >>"$current" ;;
    esac
  done <"$expect"
}

run_krcmd() {
  fresh
  local env=(PATH='Z:\' COMSPEC='Z:\COMMAND.COM' BLASTER='A220 I7 D1 H5 T6'
    KRSHELL_DRIVE_D="$work")
  for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
    [ -n "${!v:-}" ] && env+=("$v=${!v}")
  done
  (cd "$work" && timeout -s KILL 20 env -i "${env[@]}" "$krcmd" /C "$name.BAT" \
    </dev/null >"$tmp/stdout" 2>&1) || true
}

run_dosbox() {
  fresh
  cat >"$tmp/dosbox.conf" <<EOF
[sdl]
output=surface
[dosbox]
memsize=4
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount d "$work"
d:
set KRSHELL_DRIVE_D=$work
call $name.BAT
exit
EOF
  HOME="$tmp" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -s KILL 20 \
    dosbox -conf "$tmp/dosbox.conf" >"$tmp/dosbox.log" 2>&1 || true
}

if [ -f "$expect" ]; then
  expected_tree "$tmp/expected"
  snapshot "$tmp/expected" >"$tmp/want"
  run_krcmd
  if grep -q '^== <stdout>$' "$expect"; then cp "$tmp/stdout" "$work/<stdout>"; fi
  snapshot "$work" >"$tmp/got"
  source="expectation"
elif command -v dosbox >/dev/null; then
  run_dosbox
  snapshot "$work" >"$tmp/want"
  run_krcmd
  snapshot "$work" >"$tmp/got"
  source="DOSBox"
else
  echo "SKIP $label (no dosbox)"
  exit 0
fi

[ -z "${KEEP:-}" ] || cp "$tmp/want" "$tmp/got" "$KEEP"
if cmp -s "$tmp/want" "$tmp/got"; then
  echo "PASS $label"
else
  echo "FAIL $label: krcmd (+) against $source (-)"
  diff <(cat -A "$tmp/want") <(cat -A "$tmp/got") | sed 's/^/    /' || true
  exit 1
fi
