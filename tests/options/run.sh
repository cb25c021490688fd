#!/usr/bin/env bash
# The command line of every program, as a table: what it prints where, its exit status, and
# that a refused argument starts nothing (no window: no display is set, so a shell that went
# on would fail with its window message and status 1; no file or directory written).
set -uo pipefail
build=$(realpath "$1")
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY KRSHELL_DESKTOP XDG_CONFIG_HOME
export HOME="$work/home" XDG_DATA_HOME="$work/home/data"
mkdir -p "$HOME"
: > "$work/file"
failed=0
# shellcheck source=tests/options/lib.sh
. "$(dirname "$0")/lib.sh"

# program | arguments | status | stdout (grep -E, or "-" for empty) | stderr (grep -E, or "-")
table="
krshell | --help              | 0 | ^Usage: krshell .*--drives.*krshell.conf.*COMSPEC.*KRSHELL_DRIVE_<L>.* | -
krshell | -h                  | 0 | ^Usage: krshell                                 | -
krshell | --he                | 0 | ^Usage: krshell                                 | -
krshell | --help --version    | 0 | ^Usage: krshell                                 | -
krshell | --version           | 0 | ^krshell $version\$                             | -
krshell | -V                  | 0 | ^krshell $version\$                             | -
krshell | --drives            | 0 | ^Drive .*C: +/ +default Configuration file: $HOME/.config/krshell/krshell.conf \\(not there\\) | -
krshell | --bogus             | 2 | -                                               | ^krshell: unrecognized option '--bogus' Try 'krshell --help' for more information.\$
krshell | -x                  | 2 | -                                               | ^krshell: invalid option -- 'x' Try 'krshell --help' for more information.\$
krshell | game.dat            | 2 | -                                               | ^krshell: extra operand 'game.dat' Try 'krshell --help' for more information.\$
krshell | --drives game.dat   | 2 | -                                               | ^krshell: extra operand 'game.dat'
krshell | --version=2         | 2 | -                                               | ^krshell: option '--version' doesn't allow an argument
krcmd   | --help              | 0 | ^Usage: krcmd \\[/C command line\\].*KRSHELL_DRIVE_<L> | -
krcmd   | -h                  | 0 | ^Usage: krcmd                                   | -
krcmd   | --version           | 0 | ^krcmd $version\$                               | -
krcmd   | -V                  | 0 | ^krcmd $version\$                               | -
krcmd   | --verbose           | 2 | -                                               | ^krcmd: unrecognized option '--verbose' Try 'krcmd --help' for more information.\$
krcmd   | echo started        | 2 | -                                               | ^krcmd: extra operand 'echo'
krcmd   | /C echo started     | 0 | ^started                                        | -
krcmd   | /c echo started     | 0 | ^started                                        | -
krcmd   | /C echo -h --bogus  | 0 | ^-h --bogus\$                                   | -
krcmd   | /C -V               | 1 | -                                               | Bad command or file name - -V
krcmd   |                     | 0 | started                                         | -
krshot  | --help              | 0 | ^Usage: krshot                                  | -
krshot  | -V                  | 0 | ^krshot $version\$                              | -
krshot  |                     | 2 | -                                               | ^krshot: missing operand Try 'krshot --help'
krshot  | -o shot.png         | 2 | -                                               | ^krshot: invalid option -- 'o'
krshot  | shot.png nothing    | 2 | -                                               | ^krshot: no screen 'nothing'
krshot  | $work/none/shot.png | 1 | -                                               | cannot write
krdemo  | -h                  | 0 | ^Usage: krdemo                                  | -
krdemo  | --version           | 0 | ^krdemo $version\$                              | -
krdemo  |                     | 2 | -                                               | ^krdemo: missing operand
krdemo  | one two             | 2 | -                                               | ^krdemo: extra operand 'two' Try 'krdemo --help'
krdemo  | $work/file/demo     | 1 | -                                               | ^krdemo: $work/file/demo/games/sector9: Not a directory
"
while IFS='|' read -r program args status out err; do
  program=$(cell "$program")
  [ -n "$program" ] || continue
  read -r -a argv <<< "$args"
  status=$(cell "$status")
  dir=$(mktemp -d "$work/cwd.XXXXXX")
  # A here-string, not a pipe: a program that reads nothing must not fail the row by SIGPIPE.
  (cd "$dir" && "$build/$program" "${argv[@]}" <<< "echo started" > "$work/out" 2> "$work/err")
  got=$?
  problems=()
  [ "$got" = "$status" ] || problems+=("status $got, not $status")
  expect_output stdout "$work/out" "$(cell "$out")"
  expect_output stderr "$work/err" "$(cell "$err")"
  # Nothing but the interpreter's own run writes anything in the directory it starts in.
  [ "$status" = 2 ] && [ -n "$(ls -A "$dir")" ] && problems+=("wrote $(ls -A "$dir")")
  report_row options "$program ${argv[*]}" "$work/out" "$work/err"
done <<< "$table"

# A desktop launch whose data directory cannot be made says which, with status 1, before any
# window is opened.
XDG_DATA_HOME="$work/file" KRSHELL_DESKTOP=1 "$build/krshell" > "$work/out" 2> "$work/err"
got=$?
if [ "$got" != 1 ] || ! grep -q "cannot create the data directory $work/file/krshell" "$work/err" ||
  grep -q "window" "$work/err"; then
  failed=1
  echo "options: unusable data directory: status $got, stderr: $(cat "$work/err")" >&2
fi
[ "$failed" = 0 ] && echo "options: all passed"
exit "$failed"
