#!/usr/bin/env bash
# Runs the README's first command (bash scripts/demo.sh) on a new machine: a minimal Debian root
# made with debootstrap, of this machine's distribution and from its own package sources, with a
# clean clone of the repository's HEAD inside, entered with chroot. What the project's scripts
# forget to install shows up here, not on a user's machine.
#
#   scripts/check-new-machine.sh [--keep] [--tests] [DIR]
#
# --tests then also runs the test suite of the demo's build (ctest, under xvfb-run) inside, so that
# what the tests need and a new machine lacks shows up too (about a minute more).
# DIR (default out/new-machine) is made afresh and removed at the end unless --keep is given. The
# root is made once per run: debootstrap's download is cached in DIR/../new-machine-cache. Needs
# root (debootstrap and chroot). The logs stay beside DIR (DIR.debootstrap.log, DIR.log).
# Exit status: 0 the demo ran, 1 it failed, 2 usage error, 130 interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

keep=0
tests=0
dir=
for arg in "$@"; do
    case $arg in
        --keep) keep=1 ;;
        --tests) tests=1 ;;
        -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "check-new-machine: unknown option $arg" >&2; exit 2 ;;
        *) dir=$arg ;;
    esac
done
dir=${dir:-out/new-machine}
mkdir -p "$(dirname "$dir")"
dir=$(cd "$(dirname "$dir")" && pwd)/$(basename "$dir")
cache=$(dirname "$dir")/new-machine-cache

[ "$(id -u)" -eq 0 ] || { echo "check-new-machine: needs root (debootstrap, chroot)" >&2; exit 2; }
WITH_NEW_MACHINE=1 bash scripts/install-deps.sh

# The distribution and the mirror of this machine's own package sources.
. /etc/os-release
suite=$VERSION_CODENAME
mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 2>/dev/null \
         | grep -m1 '/debian/$' || true)
mirror=${mirror:-http://deb.debian.org/debian/}
echo "check-new-machine: Debian $suite from $mirror into $dir"

mounted=()
# The processes running inside the new root (their root folder is it), by id.
inside() {
    local p
    for p in /proc/[0-9]*; do
        if [ "$(readlink "$p/root" 2>/dev/null)" = "$dir" ]; then echo "${p#/proc/}"; fi
    done
    return 0
}
cleanup() {
    local status=$?
    set +e  # every step runs, whatever the one before did
    # Whatever still runs inside (after an interruption) goes first: it holds the mounts.
    local pids
    pids=$(inside)
    if [ -n "$pids" ]; then
        kill $pids 2>/dev/null || true
        sleep 2
        pids=$(inside)
        [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    fi
    # Unmount in reverse order, whatever happened; lazily if something still holds a mount.
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
    done
    if [ "$keep" = 0 ] && [ -d "$dir" ]; then
        # Never delete through a mount that is still there.
        if grep -q " $dir/" /proc/mounts; then
            echo "check-new-machine: $dir still has mounts; left in place" >&2
        else
            rm -rf "$dir"
        fi
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

rm -rf "$dir"
mkdir -p "$dir" "$cache"
start=$(date +%s)
debootstrap --variant=minbase --cache-dir="$cache" "$suite" "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 || {
    tail -20 "$dir.debootstrap.log" >&2
    echo "check-new-machine: debootstrap failed (log: $dir.debootstrap.log)" >&2
    exit 1
}
made=$(date +%s)
echo "check-new-machine: root made in $((made - start)) s"

# The same package sources as this machine (its Debian ones: updates and security too).
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    cp /etc/apt/sources.list.d/debian.sources "$dir/etc/apt/sources.list.d/"
    : >"$dir/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$dir/etc/resolv.conf"

for m in proc sys dev dev/pts; do
    mkdir -p "$dir/$m"
    case $m in
        proc) mount -t proc proc "$dir/proc" ;;
        sys) mount -t sysfs sys "$dir/sys" ;;
        dev) mount --bind /dev "$dir/dev" ;;
        dev/pts) mount --bind /dev/pts "$dir/dev/pts" ;;
    esac
    mounted+=("$dir/$m")
done
mkdir -p "$dir/dev/shm" && mount -t tmpfs shm "$dir/dev/shm" && mounted+=("$dir/dev/shm")

# A clean clone of what is committed: nothing the working tree holds besides.
git clone -q --no-hardlinks "$repo" "$dir/root/vyx"
echo "check-new-machine: $(git -C "$dir/root/vyx" log -1 --format='%h %s')"

# The demo's output (mostly apt's) goes to a log beside the root; its end is shown on failure.
log=$dir.log
echo "check-new-machine: running bash scripts/demo.sh inside (log: $log)"
# In the background, so that a signal reaches this script's trap at once (bash runs traps only
# between commands, and wait is one that a signal ends).
chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb /bin/bash -c 'cd /root/vyx && bash scripts/demo.sh' >"$log" 2>&1 &
wait $! || {
    tail -40 "$log" >&2
    echo "check-new-machine: bash scripts/demo.sh FAILED on the new machine ($(($(date +%s) - start)) s; log: $log)" >&2
    exit 1
}
echo "check-new-machine: bash scripts/demo.sh passed on a new Debian $suite root in $(($(date +%s) - start)) s"
if [ "$tests" = 1 ]; then
    echo "check-new-machine: running the demo build's tests inside (log: $log)"
    chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 TERM=dumb SDL_AUDIODRIVER=dummy /bin/bash -c \
        'cd /root/vyx/build && xvfb-run -a -s "-screen 0 1024x768x24" ctest -j2 --output-on-failure' \
        >>"$log" 2>&1 &
    wait $! || {
        grep -E '^ *[0-9]+ - |tests passed' "$log" >&2
        echo "check-new-machine: the tests FAILED on the new machine (log: $log)" >&2
        exit 1
    }
    echo "check-new-machine: $(grep 'tests passed' "$log" | tail -1) on the new machine; $(($(date +%s) - start)) s in all"
fi
