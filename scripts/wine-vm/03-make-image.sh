#!/bin/sh
# Configures the guest root (boot unit, fstab), copies its kernel and initrd
# out, and packs the root into a raw ext4 image.
set -e
VM=/work/vm
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$VM/root
install -m 755 $HERE/guest/run-wine-tests "$ROOT/usr/local/sbin/run-wine-tests"
install -m 644 $HERE/guest/wine-tests.service "$ROOT/etc/systemd/system/wine-tests.service"
ln -sf /etc/systemd/system/wine-tests.service "$ROOT/etc/systemd/system/multi-user.target.wants/wine-tests.service"
echo "/dev/vda / ext4 rw,errors=remount-ro 0 1" > "$ROOT/etc/fstab"
echo winevm > "$ROOT/etc/hostname"
printf '9p\n9pnet\n9pnet_virtio\n' > "$ROOT/etc/modules-load.d/9p.conf"
# No logins needed: the unit drives the machine.
ln -sf /dev/null "$ROOT/etc/systemd/system/serial-getty@ttyS0.service"
ln -sf /dev/null "$ROOT/etc/systemd/system/getty@tty1.service"
# ja_JP.UTF-8 is also built per prefix by wine-run.sh; this one is for tools.
grep -q '^ja_JP.UTF-8' "$ROOT/etc/locale.gen" 2>/dev/null || echo 'ja_JP.UTF-8 UTF-8' >> "$ROOT/etc/locale.gen"
chroot "$ROOT" locale-gen >/dev/null 2>&1 || true
# The host's build dirs name the python3 that cmake found there (a pyenv
# shim); the same path in the guest leads to the guest's python3.
hostpy=$(sed -n 's/^_*Python3_EXECUTABLE:[A-Z]*=//p' $VM/repo/build-win/CMakeCache.txt | head -n 1)
if [ -n "$hostpy" ] && [ "$hostpy" != /usr/bin/python3 ]; then
    mkdir -p "$ROOT$(dirname "$hostpy")"
    ln -sf /usr/bin/python3 "$ROOT$hostpy"
fi
cp "$ROOT"/boot/vmlinuz-* $VM/vmlinuz
cp "$ROOT"/boot/initrd.img-* $VM/initrd.img
rm -f $VM/disk.img
truncate -s 12G $VM/disk.img
mkfs.ext4 -q -F -L winevm -d "$ROOT" $VM/disk.img
ls -ls $VM/disk.img $VM/vmlinuz $VM/initrd.img
