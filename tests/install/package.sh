#!/usr/bin/env bash
# The Debian package, as `make package` makes it, unpacked into a throwaway root: its files,
# stripped and hardened programs, compressed manual pages, the copyright file and changelog,
# the metainfo and desktop entry as their validators see them, and lintian when installed.
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(echo "$work"/out/*.deb)
[ -f "$deb" ] || fail "no package made"
root="$work/root"
dpkg-deb -x "$deb" "$root"
version=$(dpkg-deb -f "$deb" Version)
metainfo=usr/share/metainfo/org.example.krshell.metainfo.xml

# Exactly these files, nothing from the build or test tree.
cat > "$work/expected" <<LIST
usr/bin/krcmd
usr/bin/krshell
usr/lib/krshell/preload/krdosbox_start.so
usr/share/applications/krshell.desktop
usr/share/doc/krshell/changelog.gz
usr/share/doc/krshell/copyright
usr/share/icons/hicolor/64x64/apps/krshell.png
usr/share/man/man1/krcmd.1.gz
usr/share/man/man1/krshell.1.gz
$metainfo
LIST
(cd "$root" && find . -type f -printf '%P\n' | sort) > "$work/files"
diff -u "$work/expected" "$work/files" >&2 || fail "unexpected contents"

# Stripped of symbols, debug information and compiler notes; built with Debian's hardening.
for program in krshell krcmd; do
  elf="$root/usr/bin/$program"
  sections=$(readelf -SW "$elf")
  for section in .symtab .debug_info .comment; do
    grep -qF " $section " <<< "$sections" && fail "$program keeps $section"
  done
  # Outputs go to grep as here-strings: under pipefail, a grep -q that stops reading early
  # would fail the pipe with the writer's SIGPIPE.
  grep -q 'DYN (Position-Independent Executable' <<< "$(readelf -hW "$elf")" || fail "$program: not PIE"
  grep -q GNU_RELRO <<< "$(readelf -lW "$elf")" || fail "$program: no RELRO"
  grep -q 'FLAGS.*BIND_NOW' <<< "$(readelf -dW "$elf")" || fail "$program: not bound now"
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -q __stack_chk_fail <<< "$symbols" || fail "$program: no stack protector"
  grep -qE '__[a-z]+_chk@' <<< "$symbols" || fail "$program: no fortified calls"
  # The binary in the build tree keeps its debug information.
  grep -qF ' .debug_info ' <<< "$(readelf -SW "$build/$program")" ||
    fail "$program: build tree copy stripped"
done
[ "$("$root/usr/bin/krshell" --version)" = "krshell ${version}" ] || fail "krshell --version"

# Manual pages and changelog compressed; the changelog's entry is this version's.
for page in krshell krcmd; do
  gzip -t "$root/usr/share/man/man1/$page.1.gz"
  grep -q "^\.TH ${page^^} 1" <<< "$(zcat "$root/usr/share/man/man1/$page.1.gz" | head -n1)" ||
    fail "$page.1.gz is not its manual page"
done
gzip -t "$root/usr/share/doc/krshell/changelog.gz"
grep -q "^krshell ($version) " <<< "$(zcat "$root/usr/share/doc/krshell/changelog.gz" | head -n1)" ||
  fail "changelog does not start with $version"

# The copyright file: machine-readable, MIT for krshell itself, the console font, and the
# libraries linked dynamically: exactly those the package depends on.
copyright="$root/usr/share/doc/krshell/copyright"
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not machine-readable"
grep -q '^License: Expat$' "$copyright" || fail "copyright: no MIT (Expat) licence"
grep -q 'default8x16.psf.gz' "$copyright" || fail "copyright: no console font"
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/ //g' | sort)
named=$(sed -n '/Linked dynamically/,/^$/p' "$copyright" | grep -o '([a-z0-9.+-]*)' | tr -d '()' | sort)
[ "$depends" = "$named" ] || fail "copyright names the linked $(echo $named), the package depends on $(echo $depends)"

appstreamcli validate --no-net "$root/$metainfo" > "$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "metainfo does not validate"; }
grep -q '<launchable type="desktop-id">krshell.desktop</launchable>' "$root/$metainfo" ||
  fail "metainfo does not launch the desktop entry"
desktop-file-validate "$root/usr/share/applications/krshell.desktop" || fail "desktop entry"

# No tag at all, informational ones included (root runs it too: it warns about that alone).
if command -v lintian > /dev/null; then
  lintian --info --pedantic --display-experimental "$deb" 2>&1 |
    grep -v '^running with root privileges is not recommended!$' > "$work/lintian.log" || true
  [ -s "$work/lintian.log" ] && { cat "$work/lintian.log" >&2; fail "lintian reports tags"; }
fi
echo "package: 1 passed, 0 failed"
