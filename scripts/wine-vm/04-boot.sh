#!/bin/sh
# Boots the guest under full-system emulation (TCG, no KVM here); the guest
# runs scripts/guest/session.sh at boot and powers off. Serial console goes
# to /work/vm/vm-console.log, the session's logs to /work/vm/repo/vm-logs.
#   04-boot.sh [--experiment FILE] [CTEST ARGS... | skip]
#   e.g. 04-boot.sh -R subdrop_drop
set -e
VM=/work/vm
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$VM/repo
mkdir -p $REPO/vm-logs
rm -f $REPO/vm-logs/ctest-args $REPO/vm-logs/rerun.log $REPO/vm-logs/experiment.sh $REPO/vm-logs/experiment.log
cp $HERE/guest/session.sh $HERE/guest/rerun_timeouts.py $REPO/vm-logs/
if [ "${1:-}" = --experiment ]; then
    cp "$2" $REPO/vm-logs/experiment.sh
    shift 2
fi
[ $# -gt 0 ] && echo "$*" > $REPO/vm-logs/ctest-args
# SMAP is off: this qemu (7.2, TCG) pops an IRET frame from a 32-bit user
# program with supervisor rights, so with SMAP the guest kernel oopses on
# Wine's return from its syscall dispatcher ("supervisor read access in user
# mode", error 0x0001, on a present user page).
# Hard limit so a hung guest cannot run for ever.
exec timeout 7200 qemu-system-x86_64 \
  -accel tcg,thread=multi -cpu ${VM_CPU:-max,-smap} -smp 6 -m 12G -nographic -no-reboot \
  -kernel $VM/vmlinuz -initrd $VM/initrd.img \
  -append "root=/dev/vda rw console=ttyS0 quiet systemd.show_status=1 vm9pcache=${VM_9P_CACHE:-loose}" \
  -drive file=$VM/disk.img,format=raw,if=virtio,cache=unsafe \
  -virtfs local,path=$REPO,mount_tag=repo,security_model=none,id=repo \
  -nic none \
  > $VM/vm-console.log 2>&1
