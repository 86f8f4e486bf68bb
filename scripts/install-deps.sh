#!/bin/sh
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks. Safe to run again: it asks apt only for missing packages.
#   install-deps.sh        the build and make test
#   install-deps.sh vm     also the emulated machine of make test-i686
set -eu

native="build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
 libbenchmark-dev libpng-dev libzimg-dev libcxxopts-dev ffmpeg zip unzip python3
 clang libclang-rt-14-dev"
windows="g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools wine
 wine32:i386 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 xvfb xauth
 imagemagick fonts-ipafont-gothic locales"

# The emulated machine (scripts/wine-vm): qemu, and the tools that build its guest.
vm="qemu-system-x86 debootstrap e2fsprogs util-linux"
[ "${1:-}" = vm ] || vm=""

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=""
need_i386=0
for p in $native $windows $vm; do
    case "$p" in *:i386) need_i386=1 ;; esac
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "install-deps: installing:$missing" >&2
if [ "$need_i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
