#!/usr/bin/env bash
# The README's promise, kept as a new user would find it: a fresh minimal Debian 12 root made
# by mmdebstrap (its essential packages and apt, nothing else), into which the user installs
# git and make, clones the checkout's committed HEAD and runs `make test`, which installs
# whatever else it needs from debian/control. A package the tests use that debian/control
# does not name is missing there, so the run fails.
#
# Everything runs in mount and PID namespaces of its own: however the run ends, the kernel
# takes down its mounts and ends every process it started. The root is then removed; only the
# package cache is kept for the next run ($KRSHELL_FRESH_CACHE, by default
# /var/cache/krshell-fresh). The root is made from the Debian mirror this machine's apt uses.
# As root. Usage: tests/fresh/run.sh [CHECKOUT]   (default: this script's checkout)
set -euo pipefail
fail() { echo "fresh: $*" >&2; echo "fresh: 0 passed, 1 failed"; exit 1; }
# The Debian release the README names.
release=bookworm

if [ "${1:-}" = --inside ]; then
  # PID 1 of the namespace: the root to make at $2, the package cache at $3, the repository
  # to clone at $4, apt's options at $5 (one a line), the mirror lines after.
  root=$2 cache=$3 origin=$4
  mapfile -t aptopts < <(printf '%s' "$5" | sed '/^$/d; s/^/--aptopt=/')
  shift 5
  # Bind mounts and the chroot's own file systems, unmounted in reverse order on the way out
  # (the namespace's end would drop them anyway).
  mounted=()
  unmount() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
  }
  trap unmount EXIT
  at() {
    local target=$1
    shift
    mount "$@" "$target"
    mounted+=("$target")
  }

  echo "fresh: making a minimal $release root from ${*}"
  mmdebstrap --variant=minbase --mode=root --quiet --skip=essential/unlink "${aptopts[@]}" \
    --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
    --setup-hook="mount --bind '$cache' \"\$1/var/cache/apt/archives\"" \
    --customize-hook='umount "$1/var/cache/apt/archives"' \
    "$release" "$root" "$@" || { echo "fresh: mmdebstrap failed" >&2; exit 1; }

  at "$root/proc" -t proc proc
  at "$root/sys" --rbind /sys
  # A /dev of its own, as a container has: the usual character devices, a private pty
  # instance and shared memory.
  at "$root/dev" -t tmpfs -o mode=0755,nosuid tmpfs
  for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    at "$root/dev/$node" --bind "/dev/$node"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  at "$root/dev/pts" -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts
  ln -s pts/ptmx "$root/dev/ptmx"
  at "$root/dev/shm" -t tmpfs -o mode=1777,nosuid,nodev tmpfs
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  at "$root/var/cache/apt/archives" --bind "$cache"
  mkdir "$root/srv/krshell.git"
  at "$root/srv/krshell.git" --bind -o ro "$origin"

  # What the new user types, from a root shell with nothing inherited from this machine.
  chroot "$root" env -i HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -euo pipefail -c '
      cd "$HOME"
      apt-get update -qq
      apt-get install -y -qq git make > /dev/null
      git clone -q /srv/krshell.git krshell
      cd krshell
      echo "fresh: make test in $PWD at $(git log -1 --format="%h %s")"
      make test' < /dev/null
  exit
fi

[ "$(id -u)" -eq 0 ] || fail "run as root: mmdebstrap, mount and chroot need it"
command -v mmdebstrap > /dev/null || fail "no mmdebstrap: run scripts/deps fresh"
checkout=$(realpath "${1:-$(dirname "$0")/../..}")
git -C "$checkout" rev-parse --verify -q HEAD > /dev/null || fail "$checkout: no commit to clone"
cache=${KRSHELL_FRESH_CACHE:-/var/cache/krshell-fresh}
mkdir -p "$cache"

# The mirror this machine's apt uses for Debian, each of its suites (the release, its
# updates, its security updates) as the same suite of $release.
mirrors() {
  apt-get indextargets --format '$(TARGET_OF) $(ORIGIN) $(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' |
    awk -v release="$release" '$1 == "deb" && $2 == "Debian" && $5 == "main" {
      suite = $4; sub(/^[a-z]+/, release, suite); print "deb " $3 " " suite " main" }' | sort -u
}
mapfile -t sources < <(mirrors)
if [ ${#sources[@]} -eq 0 ]; then
  apt-get update -qq || true
  mapfile -t sources < <(mirrors)
fi
[ ${#sources[@]} -gt 0 ] || fail "this machine's apt knows no Debian mirror (apt-get indextargets)"
# The proxies this machine's apt goes through, if any, for the root's apt too.
aptopts=$(apt-config dump | grep -E '^Acquire::(http|https|ftp)::Proxy ' | sed 's/;$//' || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/krshell-fresh.XXXXXX")
root="$work/root" origin="$work/krshell.git"
# Removed only once nothing is mounted below it: a bind mount left there would take the
# files of this machine with it.
cleanup() {
  local mounts
  mounts=$(findmnt -rn -o TARGET | grep "^$work/" || true)
  if [ -n "$mounts" ]; then
    echo "fresh: still mounted below $work, left in place:" >&2
    echo "$mounts" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
# The committed HEAD, as a remote the user clones from.
git clone -q --bare --no-local "$checkout" "$origin"

# Ended within CI's time with a reason of its own rather than by CI's limit.
limit=${KRSHELL_FRESH_MINUTES:-80}
start=$SECONDS
status=0
timeout --foreground "${limit}m" unshare --mount --pid --fork --kill-child --propagation private \
  "$(realpath "$0")" --inside "$root" "$cache" "$origin" "$aptopts" "${sources[@]}" 2>&1 |
  tee "$work/log" || status=$?
minutes=$(((SECONDS - start) / 60)) seconds=$(((SECONDS - start) % 60))
if [ "$status" -ne 0 ]; then
  # Why, in a few lines at the end: the tests that failed, or the step that did.
  why=$(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$work/log")
  [ -n "$why" ] || why=$(grep -E '^(fresh|make|E): |^make: \*\*\*' "$work/log" | tail -n 5)
  [ "$status" -eq 124 ] && why="no end after $limit minutes"
  echo "fresh: why: ${why:-the last lines above}" >&2
  fail "make test in a fresh $release root failed (exit $status, after ${minutes} min ${seconds} s)"
fi
echo "fresh: make test passed in a fresh $release root (${minutes} min ${seconds} s)"
echo "fresh: 1 passed, 0 failed"
