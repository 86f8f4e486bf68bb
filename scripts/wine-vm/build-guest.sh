#!/bin/sh
# Builds the guest once: a Debian bookworm root (debootstrap, amd64, with the
# i386 architecture for Wine's 32-bit side) packed into a raw ext4 image, and
# its kernel and initrd beside it, in $VM_DIR (see vm-dir.sh). Run as root.
# Steps already done are kept (a stamp each), so an interrupted build resumes;
# a change to this script or to guest/ repacks the image.
#   build-guest.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/vm-dir.sh"
root=$VM_DIR/root
mirror=${SINCSCALE_VM_MIRROR:-http://deb.debian.org/debian}
mkdir -p "$VM_DIR"
exec 8>"$VM_DIR/.build.lock"
flock 8

stamp=$(cat "$here/build-guest.sh" "$here"/guest/* | sha256sum | cut -c1-16)
if [ "$(cat "$VM_DIR/image.ready" 2>/dev/null)" = "$stamp" ]; then
    exit 0
fi
# The host's /proc, /sys and /dev, bound into the root for the chroot.
unmount_host() { for d in dev/pts dev sys proc; do umount "$root/$d" 2>/dev/null || true; done; }
step() { echo "build-guest: $* ($(date -u +%T))" >&2; }

if [ ! -f "$VM_DIR/root.ready" ]; then
    step "debootstrap into $root"
    rm -rf "$root"
    debootstrap --arch=amd64 --variant=minbase --include=systemd-sysv,udev,kmod \
        bookworm "$root" "$mirror" >"$VM_DIR/debootstrap.log" 2>&1 || {
        tail -n 20 "$VM_DIR/debootstrap.log" >&2
        exit 1
    }
    touch "$VM_DIR/root.ready"
fi

if [ ! -f "$VM_DIR/packages.ready" ]; then
    step "guest packages"
    for d in proc sys dev dev/pts; do mountpoint -q "$root/$d" || mount --bind "/$d" "$root/$d"; done
    trap unmount_host EXIT
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    cat >"$root/etc/apt/sources.list" <<S
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
S
    # The guest is thrown away, not power-cut: dpkg need not sync every file.
    echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
    # The initrd needs only what mounts the root disk: listing it spares
    # minutes of packing (and unpacking at boot) every module there is.
    mkdir -p "$root/etc/initramfs-tools/conf.d" "$root/usr/share/initramfs-tools/modules.d"
    echo MODULES=list >"$root/etc/initramfs-tools/conf.d/vm"
    printf 'virtio_pci\nvirtio_blk\next4\n' >"$root/usr/share/initramfs-tools/modules.d/vm"
    # Wine with its 32-bit loader; what the tests call besides (python3,
    # localedef's sources for ja_JP); the native filterhost's libraries; a
    # kernel that runs 32-bit programs, with the virtio and 9p modules.
    chroot "$root" sh -ec '
        export DEBIAN_FRONTEND=noninteractive LC_ALL=C
        dpkg --add-architecture i386
        apt-get update -q
        apt-get install -y -q --no-install-recommends \
            linux-image-amd64 initramfs-tools wine wine32:i386 libwine:i386 \
            python3 locales procps libpng16-16 libstdc++6
        apt-get clean
        rm -rf /var/lib/apt/lists/*
    ' >"$VM_DIR/packages.log" 2>&1 || {
        tail -n 20 "$VM_DIR/packages.log" >&2
        exit 1
    }
    unmount_host
    touch "$VM_DIR/packages.ready"
fi

step "image"
unmount_host
install -m 755 "$here/guest/run-session" "$root/usr/local/sbin/run-session"
install -m 644 "$here/guest/session.service" "$root/etc/systemd/system/session.service"
ln -sf /etc/systemd/system/session.service "$root/etc/systemd/system/multi-user.target.wants/session.service"
echo "/dev/vda / ext4 rw,errors=remount-ro 0 1" >"$root/etc/fstab"
echo winevm >"$root/etc/hostname"
printf '9p\n9pnet\n9pnet_virtio\n' >"$root/etc/modules-load.d/9p.conf"
# No logins: the session unit drives the machine.
ln -sf /dev/null "$root/etc/systemd/system/serial-getty@ttyS0.service"
ln -sf /dev/null "$root/etc/systemd/system/getty@tty1.service"
cp "$root"/boot/vmlinuz-* "$VM_DIR/vmlinuz"
cp "$root"/boot/initrd.img-* "$VM_DIR/initrd.img"
rm -f "$VM_DIR/disk.img"
# Sparse: room for the Wine prefix and the tests' files.
truncate -s 8G "$VM_DIR/disk.img"
mkfs.ext4 -q -F -L winevm -d "$root" "$VM_DIR/disk.img"
# Built through sudo: the user's qemu writes the disk.
if [ -n "${SUDO_UID:-}" ]; then
    chown "$SUDO_UID:$SUDO_GID" "$VM_DIR/vmlinuz" "$VM_DIR/initrd.img" "$VM_DIR/disk.img"
fi
echo "$stamp" >"$VM_DIR/image.ready"
step "guest ready in $VM_DIR"
