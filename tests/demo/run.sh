#!/usr/bin/env bash
# The demo of `make run`: krdemo makes its files with the usual modes whatever the umask (data
# 0644, programs 0755) and overwrites nothing on a second run; the README's picture is the
# main screen with the demo's lists, as krshot draws it now.
# Usage: tests/demo/run.sh BUILD SOURCE
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
problem() { echo "demo: $*" >&2; failed=1; }

for mask in 022 000 077; do
  dir="$work/umask$mask"
  (umask "$mask" && "$build/krdemo" "$dir")
  while read -r mode file; do
    [ -f "$dir/$file" ] || { problem "umask $mask: no $file"; continue; }
    got=$(stat -c %04a "$dir/$file")
    [ "$got" = "$mode" ] || problem "umask $mask: $file is mode $got, not $mode"
  done <<< "0644 games/sector9/turn12.rep
0755 tools/listdir.sh
0755 tools/player.sh"
  # Every file in it is one of these or a list.
  extra=$(cd "$dir" && find . -type f ! -name '*.sh' ! -name '*.rep' ! -name 'kr*.dat' | sort)
  [ -z "$extra" ] || problem "umask $mask: files of no kind: $extra"
done

# A second run keeps what is there.
dir="$work/umask022"
echo mine > "$dir/games/sector9/turn12.rep"
echo mine > "$dir/krgame.dat"
"$build/krdemo" "$dir"
[ "$(cat "$dir/games/sector9/turn12.rep" "$dir/krgame.dat")" = $'mine\nmine' ] ||
  problem "a second run overwrote the user's files"

# The picture, pixel for pixel.
"$build/krshot" "$work/main.png"
[ "$(convert "$work/main.png" rgb:- | md5sum)" = "$(convert "$source/docs/main-screen.png" rgb:- | md5sum)" ] ||
  problem "docs/main-screen.png is not the main screen krshot draws with the demo's lists: run $build/krshot docs/main-screen.png"

[ "$failed" = 0 ] || exit 1
echo "demo: 1 passed, 0 failed"
