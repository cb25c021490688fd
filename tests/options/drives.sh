#!/usr/bin/env bash
# The configuration file against the drive table `krshell --drives` prints, as a table: good
# files, each kind of bad line, and files that are no configuration at all. Each row is run
# twice: with --drives (the table on standard output, the problems on standard error, status
# 0), and as a plain start without a display, which must get as far as its window (status 1,
# "cannot open its window") after naming the same problems: a bad file never stops the shell.
set -uo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
unset DISPLAY WAYLAND_DISPLAY KRSHELL_DESKTOP XDG_CONFIG_HOME
for letter in {A..Z}; do unset "KRSHELL_DRIVE_$letter"; done
export HOME="$work/home" XDG_DATA_HOME="$work/data"
conf="$HOME/.config/krshell/krshell.conf"
mkdir -p "$HOME/tools" "$work/games" "$work/other" "$work/esc$(printf '\033')dir" "$(dirname "$conf")"
: > "$work/file"
failed=0
# shellcheck source=tests/options/lib.sh
. "$(dirname "$0")/lib.sh"

# The configuration's text (printf's escapes; @ stands for the scratch directory), or one of
# <none> <directory> <fifo> <binary> <huge> <long line> <unreadable> <many>.
write_config() {
  rm -rf "$conf"
  case "$1" in
    "<none>") ;;
    "<directory>") mkdir "$conf" ;;
    "<fifo>") mkfifo "$conf" ;;
    "<binary>") head -c 4096 "$build/krcmd" > "$conf" ;;
    "<huge>") truncate -s 100M "$conf" ;;
    "<long line>") { printf '[drives]\n'; head -c 1000000 /dev/zero | tr '\0' D; printf '\nD = %s\n' "$work/games"; } > "$conf" ;;
    "<unreadable>") printf '[drives]\nD = %s\n' "$work/games" > "$conf"; chmod 000 "$conf" ;;
    "<many>") { printf '[drives]\n'; for i in $(seq 30); do echo "line $i"; done; } > "$conf" ;;
    *) printf "${1//@/$work}" > "$conf" ;;
  esac
}

# what | configuration | environment (NAME=value ...) | stdout (grep -E) | stderr (grep -E, or -)
table="
good lines             | [drives]\nD = @/games\nE = ~/tools\n        |                                | ^Drive +Host directory +From C: +/ +default D: +@/games +configuration, line 2 E: +@/home/tools +configuration, line 3 Configuration file: $conf A launch from the desktop menu maps F: | -
blanks, comments, CRLF | # mine\n; also\n\n[ Drives ]\r\n\td=@/games  \r\n    |                    | D: +@/games +configuration, line 5 | -
C: moved               | [drives]\nC = @/games\n                  |                                | ^Drive +Host directory +From C: +@/games +configuration, line 2 Configuration | -
the environment wins   | [drives]\nD = @/games\n                  | KRSHELL_DRIVE_D=@/other        | D: +@/other +environment, KRSHELL_DRIVE_D, over configuration line 2 | -
a variable elsewhere   | [drives]\nD = @/games\n                  | KRSHELL_DRIVE_E=@/missing      | D: +@/games +configuration, line 2 E: +@/missing +environment, KRSHELL_DRIVE_E \\(No such file or directory: not mapped\\) | -
a desktop launch       | [drives]\nD = @/games\n                  | KRSHELL_DESKTOP=1              | D: +@/games +configuration, line 2 E: +@/data/krshell +data directory Configuration file: [^ ]+ *\$ | -
no file                | <none>                                   |                                | C: +/ +default Configuration file: $conf \\(not there\\) | -
unknown section        | [dosbox]\ncycles = max\n[drives]\nD = @/games\n |                         | D: +@/games +configuration, line 4 | ^$conf:1: unknown section \\[dosbox\\]; its lines are ignored\$
unknown key            | [drives]\ngames = @/games\nD = @/games\n |                                | D: +@/games +configuration, line 3 | ^$conf:2: unknown key \"games\" in \\[drives\\]; a drive is one letter, A to Z\$
bad letter             | [drives]\n1 = @/games\n%% = @/games\n     |                                | C: +/ +default Configuration | ^$conf:2: \"1\" is not a drive letter \\(A to Z\\) $conf:3: \"%\" is not a drive letter
missing directory      | [drives]\nD = @/missing\nE = @/games\n   |                                | E: +@/games +configuration, line 3 Configuration file: [^ ]+ A launch from the desktop menu maps F: | ^$conf:2: D: @/missing: No such file or directory\$
a desktop launch, D: missing | [drives]\nD = @/missing\n        | KRSHELL_DESKTOP=1              | ^Drive +Host directory +From C: +/ +default E: +@/data/krshell +data directory Configuration | ^$conf:2: D: @/missing: No such file or directory\$
an escape in a path    | [drives]\nD = @/esc\033dir\n              |                                | D: +@/esc\\\\033dir +configuration, line 2 Configuration | -
a file, not a directory | [drives]\nD = @/file\n                  |                                | C: +/ +default Configuration | ^$conf:2: D: @/file: not a directory\$
relative directory     | [drives]\nD = games\n                    |                                | C: +/ +default Configuration | ^$conf:2: D: \"games\" is not an absolute path
no directory           | [drives]\nD =\n                          |                                | C: +/ +default Configuration | ^$conf:2: D: no directory after \"=\"\$
no section             | D = @/games\n[drives]\n                  |                                | C: +/ +default Configuration | ^$conf:1: \"D\" is in no section
no equals sign         | [drives]\nD @/games\n                    |                                | C: +/ +default Configuration | ^$conf:2: not a section, a comment or a \"key = value\" line\$
an open section name   | [drives\nD = @/games\n[drives]\nE = @/games\n |                           | ^Drive +Host directory +From C: +/ +default E: +@/games +configuration, line 4 | ^$conf:1: a section name without its closing \"\\]\"\$
the same letter twice  | [drives]\nD = @/other\nD = @/games\n     |                                | D: +@/games +configuration, line 3 | ^$conf:2: D: given again on line 3, which wins\$
controls in a line     | [drives]\n\033[2J = @/games\n            |                                | C: +/ +default Configuration | ^$conf:2: unknown key \"[?]\\[2J\" in
a directory            | <directory>                              |                                | Configuration file: $conf \\(not read\\) | ^$conf: a directory, not a file: not read\$
a FIFO                 | <fifo>                                   |                                | Configuration file: $conf \\(not read\\) | ^$conf: a FIFO, not a file: not read\$
binary                 | <binary>                                 |                                | Configuration file: $conf \\(not read\\) | ^$conf: holds NUL bytes: not a text file, not read\$
100 MB                 | <huge>                                   |                                | Configuration file: $conf \\(not read\\) | ^$conf: larger than 1 MiB: not a drive table, not read\$
a line of 1 MB         | <long line>                              |                                | D: +@/games +configuration, line 3 | ^$conf:2: longer than 4096 bytes: ignored\$
unreadable             | <unreadable>                             |                                | Configuration file: $conf \\(not read\\) | ^$conf: cannot be read: Permission denied\$
many problems          | <many>                                   |                                | C: +/ +default | ^$conf:2: not a section.* $conf:21: not a section, a comment or a \"key = value\" line $conf: 10 more problems not shown\$
"

# As root, permissions do not stop a read: the unreadable row runs as nobody, a copy of the
# shell that nobody can reach (the build may lie in a home directory of mode 0700, as root's is).
cp "$build/krshell" "$work/krshell"
as_reader() {
  if [ "$(id -u)" = 0 ] && [ "$unreadable" = 1 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
  else
    "$@"
  fi
}

while IFS='|' read -r what config env out err; do
  what=$(cell "$what")
  [ -n "$what" ] || continue
  config=$(cell "$config")
  out=$(cell "$out")
  err=$(cell "$err")
  out=${out//@/$work}
  err=${err//@/$work}
  read -r -a vars <<< "${env//@/$work}"
  unreadable=0
  [ "$config" = "<unreadable>" ] && unreadable=1
  write_config "$config"
  shell="$build/krshell"
  [ "$unreadable" = 1 ] && chmod -R a+rX "$HOME" && chmod 000 "$conf" && shell="$work/krshell"
  problems=()
  as_reader timeout 10 env "${vars[@]}" "$shell" --drives > "$work/out" 2> "$work/err"
  got=$?
  [ "$got" = 0 ] || problems+=("--drives: status $got")
  expect_output "--drives: stdout" "$work/out" "$out"
  expect_output "--drives: stderr" "$work/err" "$err"
  report_row drives "$what, --drives" "$work/out" "$work/err"
  problems=()
  as_reader timeout 10 env "${vars[@]}" "$shell" > "$work/out" 2> "$work/err"
  got=$?
  [ "$got" = 1 ] || problems+=("status $got")
  grep -q "cannot open its window" "$work/err" || problems+=("did not reach its window")
  grep -v "cannot open its window" "$work/err" > "$work/err1"
  expect_output stderr "$work/err1" "$err"
  report_row drives "$what, a start" "$work/out" "$work/err"
done <<< "$table"

# Nothing ever writes the file: after all the starts above, a good one is as it was.
write_config '[drives]\nD = @/games\n'
before=$(stat -c '%Y %s' "$conf"; md5sum < "$conf")
sleep 1
"$build/krshell" > /dev/null 2>&1
"$build/krshell" --drives > /dev/null 2>&1
[ "$(stat -c '%Y %s' "$conf"; md5sum < "$conf")" = "$before" ] || { failed=1; echo "drives: the file was written" >&2; }

[ "$failed" = 0 ] && echo "drives: all passed"
exit "$failed"
