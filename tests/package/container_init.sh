#!/bin/sh
# Boots systemd in a throw-away container; started by under_systemd.sh inside
# new PID, mount, network, UTS, IPC and cgroup namespaces.
#
# The container's root is an overlay over this machine's root whose changes
# stay in memory, so it sees the installed package and writes nothing back.
# Like a container manager, it mounts /sys and /proc/sys read-only, gives the
# container its own small /dev and drops the capabilities that reach the
# machine itself (kernel modules, clock, reboot), so the units that boot
# with systemd leave the host alone.
set -eu

mount --make-rprivate /
mount -t tmpfs tmpfs /mnt
mkdir /mnt/upper /mnt/work /mnt/root
mount -t overlay overlay -o lowerdir=/,upperdir=/mnt/upper,workdir=/mnt/work /mnt/root
root=/mnt/root

mount -t proc proc "$root/proc"
mount --bind "$root/proc/sys" "$root/proc/sys"
mount -o remount,bind,ro "$root/proc/sys"
mount -t sysfs -o ro sysfs "$root/sys"
mount -t cgroup2 cgroup2 "$root/sys/fs/cgroup"

mount -t tmpfs -o mode=755 tmpfs "$root/dev"
for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
done
mkdir "$root/dev/shm" "$root/dev/pts"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"

mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"

# pivot_root rather than chroot: the kernel refuses new user namespaces
# (the unit's PrivateUsers=) to a chrooted process.
mkdir -p "$root/oldroot"
cd "$root"
pivot_root . oldroot
umount -l /oldroot
# Mounts propagate inside the container, as on a booted machine: systemd
# prepares a unit's credentials in a namespace of its own and moves them
# into place from there. None of it reaches this machine, whose mounts the
# container's no longer share (above).
mount --make-rshared /

exec env container=chat-package-test \
    setpriv --bounding-set=-sys_module,-sys_time,-sys_boot,-sys_rawio,-syslog,-wake_alarm \
    /lib/systemd/systemd --system --unit=basic.target --log-target=journal
