#!/bin/sh
# Build the guest root filesystem (bookworm amd64) from the host's Debian mirror.
set -e
ROOT=/work/vm/root
mkdir -p "$ROOT"
debootstrap --arch=amd64 --variant=minbase \
  --include=systemd-sysv,udev,kmod,ca-certificates \
  bookworm "$ROOT" http://deb.debian.org/debian
