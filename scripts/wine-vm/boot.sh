#!/bin/sh
# Boots the guest (built by build-guest.sh) under full-system emulation: KVM
# where the machine offers it, else TCG. The guest mounts REPO at the same
# path and CONTROL at /mnt/control, runs CONTROL/session.sh REPO CONTROL,
# writes its output to CONTROL/guest-run.log and its exit status to
# CONTROL/guest-exit, and powers off. Serial console: CONTROL/console.log.
#   boot.sh REPO CONTROL
# Environment: VM_CPUS (default 6), VM_MEM (default 4G), VM_CPU (default
# max,-smap; see README.md), VM_TIMEOUT (seconds, default 3600).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/vm-dir.sh"
repo=$(cd "$1" && pwd) control=$(cd "$2" && pwd)
for f in vmlinuz initrd.img disk.img; do
    [ -f "$VM_DIR/$f" ] || { echo "boot: no guest in $VM_DIR (scripts/wine-vm/build-guest.sh builds it)" >&2; exit 1; }
done
printf '%s\n' "$repo" >"$control/repo-path"
rm -f "$control/guest-exit"
# The disk image is written by the guest: one machine at a time.
exec 8>"$VM_DIR/.boot.lock"
flock 8
# qemu's option syntax doubles a comma inside a value.
qarg() { printf '%s' "$1" | sed 's/,/,,/g'; }
accel=tcg,thread=multi
[ -w /dev/kvm ] && accel=kvm
# A hard limit, so that a hung guest cannot run for ever.
timeout "${VM_TIMEOUT:-3600}" qemu-system-x86_64 \
    -accel "$accel" -cpu "${VM_CPU:-max,-smap}" -smp "${VM_CPUS:-6}" -m "${VM_MEM:-4G}" \
    -nographic -no-reboot \
    -kernel "$VM_DIR/vmlinuz" -initrd "$VM_DIR/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 quiet systemd.show_status=1" \
    -drive "file=$(qarg "$VM_DIR/disk.img"),format=raw,if=virtio,cache=unsafe" \
    -virtfs "local,path=$(qarg "$repo"),mount_tag=repo,security_model=none,id=repo" \
    -virtfs "local,path=$(qarg "$control"),mount_tag=control,security_model=none,id=control" \
    -nic none \
    >"$control/console.log" 2>&1 || true
if [ ! -f "$control/guest-exit" ]; then
    echo "boot: the guest ended without finishing its session (console: $control/console.log)" >&2
    exit 1
fi
exit "$(cat "$control/guest-exit")"
