#!/bin/sh
# Inside the guest root (chroot): i386 architecture, Wine and what the Wine
# tests call (python3, ctest, ffmpeg, iconv/localedef, flock, the mingw
# objdump for the two DLL checks), plus a kernel with virtio/9p modules.
set -e
ROOT=/work/vm/root
for d in proc sys dev dev/pts; do mountpoint -q "$ROOT/$d" || mount --bind "/$d" "$ROOT/$d"; done
trap 'for d in dev/pts dev sys proc; do umount "$ROOT/$d" 2>/dev/null || true; done' EXIT
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
cat > "$ROOT/etc/apt/sources.list" <<'S'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
S
chroot "$ROOT" sh -ec '
export DEBIAN_FRONTEND=noninteractive LC_ALL=C
dpkg --add-architecture i386
apt-get update -q
apt-get install -y -q --no-install-recommends \
  linux-image-amd64 initramfs-tools \
  wine wine32:i386 libwine:i386 \
  python3 cmake ffmpeg locales fonts-ipafont-gothic util-linux procps iproute2 \
  binutils-mingw-w64-i686 \
  libpng16-16 libstdc++6
apt-get clean
'
