#!/usr/bin/env bash
# The Debian packages as `make package` builds them (scripts/package, through debian/): a
# missing build dependency stops the build before it starts, naming the package; a build
# with the source package passes lintian on its .changes without a single tag and holds what
# it should (stripped and hardened programs, the documentation, the icons, Built-Using, the
# debug symbols in -dbgsym); a second build in another directory, later and in another time
# zone and umask, gives the same .deb files byte for byte.
set -euo pipefail
source=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }
# Without the test tools, as `make package` builds: the tests are make test's own.
export DEB_BUILD_PROFILES=nocheck DEB_BUILD_OPTIONS="nocheck parallel=${JOBS:-$(nproc)}"

# build OUTDIR [dpkg-buildpackage options]: its output in OUTDIR.log.
build() {
  local out=$1
  shift
  mkdir -p "$(dirname "$out")"
  "$source/scripts/package" "$out" "$@" > "$out.log" 2>&1
}

# A dpkg database without libvterm-dev: the check of the build dependencies names it and
# nothing is compiled.
mkdir "$work/dpkg"
awk 'BEGIN { RS = ""; ORS = "\n\n" } !($1 == "Package:" && $2 == "libvterm-dev")' \
  /var/lib/dpkg/status > "$work/dpkg/status"
build "$work/missing" --admindir="$work/dpkg" -us -uc -b && fail "built without libvterm-dev"
grep -q '^dpkg-checkbuilddeps: error: Unmet build dependencies: libvterm-dev$' "$work/missing.log" ||
  { cat "$work/missing.log" >&2; fail "a missing libvterm-dev is not named"; }
grep -q 'dh_auto_configure' "$work/missing.log" && fail "the build went on without libvterm-dev"

build "$work/one" -us -uc || { tail -n 40 "$work/one.log" >&2; fail "the first build failed"; }
version=$(sed -n '1s/^krshell (\([^)]*\)).*/\1/p' "$source/debian/changelog")
deb="$work/one/krshell_${version}_amd64.deb"
dbgsym="$work/one/krshell-dbgsym_${version}_amd64.deb"
for file in "$deb" "$dbgsym"; do
  [ -f "$file" ] || fail "no $(basename "$file"), only: $(ls "$work/one")"
done

# No tag at all, informational and experimental ones included; the source package is in the
# .changes. (As root it warns about that alone.)
lintian --info --pedantic --display-experimental "$work/one/krshell_${version}_amd64.changes" 2>&1 |
  grep -v '^running with root privileges is not recommended!$' > "$work/lintian.log" || true
[ -s "$work/lintian.log" ] && { cat "$work/lintian.log" >&2; fail "lintian reports tags"; }

root="$work/root"
dpkg-deb -x "$deb" "$root"
app=org.example.krshell
# Exactly these files, nothing from the build or test tree.
cat > "$work/expected" <<LIST
usr/bin/krcmd
usr/bin/krshell
usr/lib/krshell/preload/krdosbox_start.so
usr/share/applications/$app.desktop
usr/share/doc/krshell/README.md.gz
usr/share/doc/krshell/changelog.gz
usr/share/doc/krshell/copyright
usr/share/doc/krshell/docs/main-screen.png
usr/share/doc/krshell/krshell.conf.example
usr/share/icons/hicolor/128x128/apps/krshell.png
usr/share/icons/hicolor/256x256/apps/krshell.png
usr/share/icons/hicolor/48x48/apps/krshell.png
usr/share/icons/hicolor/64x64/apps/krshell.png
usr/share/man/man1/krcmd.1.gz
usr/share/man/man1/krshell.1.gz
usr/share/metainfo/$app.metainfo.xml
LIST
(cd "$root" && find . -type f -printf '%P\n' | sort) > "$work/files"
diff -u "$work/expected" "$work/files" >&2 || fail "unexpected contents"
# The usual modes: programs 0755, everything else (shared objects included) 0644.
while read -r mode file; do
  case "$file" in usr/bin/*) want=0755 ;; *) want=0644 ;; esac
  [ "$mode" = "$want" ] || fail "$file is mode $mode, not $want"
done < <(cd "$root" && find . -type f -printf '%m %P\n' | awk '{ printf "%04d %s\n", $1, $2 }')

# Stripped of symbols, debug information and compiler notes, which -dbgsym carries by build
# id; built with every hardening feature.
dpkg-deb -x "$dbgsym" "$work/dbgsym"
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
  id=$(readelf -nW "$elf" 2> /dev/null | sed -n 's/.*Build ID: //p')
  debug="$work/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  grep -qF ' .debug_info ' <<< "$(readelf -SW "$debug" 2>&1)" || fail "$program: no debug symbols in -dbgsym"
done
[ "$(dpkg-deb -f "$dbgsym" Package)" = krshell-dbgsym ] || fail "-dbgsym is not krshell-dbgsym"
grep -rlF "$work" "$root" "$work/dbgsym" && fail "the build directory is in the packages"

# One version: the package's, the programs', the manual pages', the metainfo's, the changelog's.
[ "$("$root/usr/bin/krshell" --version)" = "krshell ${version}" ] || fail "krshell --version"
for page in krshell krcmd; do
  head=$(zcat "$root/usr/share/man/man1/$page.1.gz" | head -n1)
  grep -q "^\.TH ${page^^} 1 \"[A-Z][a-z]* [0-9]*\" \"krshell $version\"" <<< "$head" ||
    fail "$page.1.gz does not start with its version $version: $head"
done
grep -q "^krshell ($version) " <<< "$(zcat "$root/usr/share/doc/krshell/changelog.gz" | head -n1)" ||
  fail "changelog does not start with $version"
metainfo="$root/usr/share/metainfo/$app.metainfo.xml"
grep -q "<release version=\"$version\" date=\"[0-9-]*\"/>" "$metainfo" || fail "metainfo: no release $version"

# The documentation: the README with its first steps, the configuration file's example that
# maps nothing until a line is uncommented.
grep -q '^## First steps$' <<< "$(zcat "$root/usr/share/doc/krshell/README.md.gz")" ||
  fail "README: no First steps"
# What the README links to or shows from beside it is there.
for target in $(zcat "$root/usr/share/doc/krshell/README.md.gz" | grep -o '](\([^):]*\))' | sed 's/^](//; s/)$//'); do
  [ -e "$root/usr/share/doc/krshell/$target" ] || fail "README refers to $target, which the package does not ship"
done
example="$root/usr/share/doc/krshell/krshell.conf.example"
grep -q '^\[drives\]$' "$example" || fail "example: no [drives] section"
grep -qE '^[#;] *D *= */' "$example" || fail "example: no commented D: line"
grep -vE '^[#;]|^\[drives\]$|^$' "$example" && fail "example: lines that are not comments"
# As the shell reads it: copied as it is, nothing to complain about and nothing mapped; with
# its D: line uncommented, D: from the configuration.
mkdir -p "$work/config/krshell" "$work/games"
cp "$example" "$work/config/krshell/krshell.conf"
drives=$(XDG_CONFIG_HOME="$work/config" "$root/usr/bin/krshell" --drives 2> "$work/drives.err")
[ -s "$work/drives.err" ] && { cat "$work/drives.err" >&2; fail "the example as it is: complaints"; }
grep -q '^D: .*configuration' <<< "$drives" && fail "the example as it is maps D:"
sed -E "s|^[#;] *D *= */.*|D = $work/games|" "$example" > "$work/config/krshell/krshell.conf"
drives=$(XDG_CONFIG_HOME="$work/config" "$root/usr/bin/krshell" --drives 2>&1)
grep -qE "^D: +$work/games +configuration" <<< "$drives" || fail "the example's D: line: $drives"

# The icon at each size, the larger ones the 64 pixel drawing enlarged.
for size in 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/krshell.png"
  # The header's width and height, big-endian.
  [ "$(od -An -tx1 -j16 -N8 "$png" | tr -d ' \n')" = "$(printf '%08x%08x' "$size" "$size")" ] ||
    fail "the ${size}x${size} icon is $(identify "$png")"
done
icon64=$(convert "$root/usr/share/icons/hicolor/64x64/apps/krshell.png" rgb:- | md5sum)
for size in 128 256; do
  [ "$(convert "$root/usr/share/icons/hicolor/${size}x${size}/apps/krshell.png" -sample 64x64 rgb:- |
    md5sum)" = "$icon64" ] || fail "the ${size}x${size} icon is not the 64 pixel one enlarged"
done

# The desktop entry and the metainfo name the same application.
grep -q "<id>$app</id>" "$metainfo" || fail "metainfo: the id is not $app"
grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$metainfo" ||
  fail "metainfo does not launch $app.desktop"
appstreamcli validate --no-net "$metainfo" > "$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "metainfo does not validate"; }
desktop-file-validate "$root/usr/share/applications/$app.desktop" || fail "desktop entry"

# Built-Using names the console font's source, as installed at build time.
[ "$(dpkg-deb -f "$deb" Built-Using)" = "console-data (= $(dpkg-query -Wf '${source:Version}' console-data))" ] ||
  fail "Built-Using: $(dpkg-deb -f "$deb" Built-Using)"
# The copyright file: machine-readable, MIT for krshell itself, the console font, and the
# libraries linked dynamically: exactly those the package depends on.
copyright="$root/usr/share/doc/krshell/copyright"
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not machine-readable"
grep -q '^License: Expat$' "$copyright" || fail "copyright: no MIT (Expat) licence"
grep -q 'default8x16.psf.gz' "$copyright" || fail "copyright: no console font"
# One licence everywhere: the sources MIT, the programs (which hold the GPL-2 console font)
# combined works under the GPL-2. The font's bytes tell which programs hold it.
grep -qx 'License: Expat and GPL-2' "$copyright" || fail "copyright: the licence is not Expat and GPL-2"
grep -q '<project_license>MIT AND GPL-2.0-only</project_license>' "$metainfo" ||
  fail "metainfo: $(grep project_license "$metainfo")"
gzip -dc /usr/share/consolefonts/default8x16.psf.gz > "$work/font.psf"
# Glyphs A to D, past the PSF header of 4 bytes.
glyphs=$(od -An -v -tx1 -j $((4 + 65 * 16)) -N 64 "$work/font.psf" | tr -d ' \n')
holders=$(for elf in "$root"/usr/bin/*; do
  grep -q "$glyphs" <<< "$(od -An -v -tx1 "$elf" | tr -d ' \n')" && basename "$elf"
done | tr '\n' ' ')
[ "$holders" = "krcmd krshell " ] || fail "the console font is in: $holders"
grep -q 'Embedded at build time in krshell and in krcmd' "$copyright" ||
  fail "copyright does not say that krshell and krcmd both hold the console font"
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/ //g' | sort)
named=$(sed -n '/Linked dynamically/,/^$/p' "$copyright" | grep -o '([a-z0-9.+-]*)' | tr -d '()' | sort)
[ "$depends" = "$named" ] || fail "copyright names the linked ${named//$'\n'/ }, the package depends on ${depends//$'\n'/ }"

# Elsewhere, later, in another time zone and umask: the same bytes.
(cd / && umask 0002 && export TZ=UTC-14 && build "$work/two/in/another/directory" -us -uc -b) ||
  { tail -n 40 "$work/two/in/another/directory.log" >&2; fail "the second build failed"; }
for file in "$deb" "$dbgsym"; do
  name=$(basename "$file")
  cmp "$file" "$work/two/in/another/directory/$name" >&2 || fail "$name differs between two builds"
done
echo "package: 1 passed, 0 failed"
