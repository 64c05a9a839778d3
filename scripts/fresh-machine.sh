#!/usr/bin/env bash
# Checks the README's set-up as a new user meets it: makes a minimal Debian 12 root with
# debootstrap from this machine's own apt sources, installs only git there, clones this repository
# (its committed HEAD) into it with nothing beside it and runs scripts/test.sh in it. It takes a
# whole build, so it is run by hand, as root, when the dependencies change; not by CI.
# When debootstrap is missing here, it is installed with apt-get first.
# Usage: scripts/fresh-machine.sh [root folder, default a new /var/tmp/quibrant-fresh.XXXXXX]
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, when set, are passed on to scripts/test.sh.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
root=$(realpath -m -- "${1:-$(mktemp -d /var/tmp/quibrant-fresh.XXXXXX)}")
sources=/etc/apt/sources.list.d/debian.sources

if ! command -v debootstrap >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap
fi
mirror=$(sed -n 's/^URIs: *//p' "$sources" | head -n 1)
echo "Making a minimal Debian 12 root in $root from $mirror..."
log=$root.debootstrap.log
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1 ||
  { echo "debootstrap failed; its log is $log" >&2; exit 1; }
# The same suites as this machine (updates and security too), and its name server.
rm -f "$root/etc/apt/sources.list"
cp "$sources" "$root/etc/apt/sources.list.d/"
cp /etc/resolv.conf "$root/etc/resolv.conf"

mounted=()
unmount_all() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount --lazy "${mounted[i]}" || true; done
  echo "The root is $root (unmounted; remove it with rm -rf when done)."
}
trap unmount_all EXIT
mount_at() {
  mount "${@:2}" "$root/$1"
  mounted+=("$root/$1")
}
# The root a mount point of its own, as on a machine: a test's private mount namespace (unshare)
# cannot otherwise make its mounts private.
mount_at . --bind "$root"
mount_at proc -t proc proc
mount_at sys -t sysfs sysfs
mount_at dev --bind /dev
mount_at dev/pts --bind /dev/pts
mount_at dev/shm -t tmpfs tmpfs

# A clean environment, as a new login's; only the parallel levels come from here.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} \
    ${CTEST_PARALLEL_LEVEL:+CTEST_PARALLEL_LEVEL=$CTEST_PARALLEL_LEVEL} "$@"
}
echo "Installing git alone..."
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git \
  >/dev/null
git clone --quiet --no-local "$repo" "$root/root/quibrant"
echo "Running scripts/test.sh in /root/quibrant..."
start=$SECONDS
status=0
in_root bash -c 'cd /root/quibrant && scripts/test.sh' || status=$?
echo "scripts/test.sh ended with status $status after $(((SECONDS - start) / 60)) min."
exit $status
