#!/bin/sh
# Tells whether this machine runs 32-bit x86 Linux programs natively, which
# Wine's 32-bit loader (wine32) needs. Exit 0: it does. Exit 1: it does not,
# with the reason on stdout in one line.
#
# Two ways a machine falls short:
# - the kernel has no 32-bit support (some virtual machines): exec fails with
#   "Exec format error";
# - 32-bit programs are handed to a user-mode emulator (a binfmt_misc entry
#   for i386 ELF files, e.g. qemu-i386). Wine then runs, but some hundred
#   times slower and with crashes, so its tests cannot finish in time.
# SINCSCALE_WINE_UNDER_EMULATION=1 accepts the emulated case anyway.
loader=/usr/lib/wine/wine

if [ "${SINCSCALE_WINE_UNDER_EMULATION:-0}" != 1 ] && [ -d /proc/sys/fs/binfmt_misc ]; then
    for entry in /proc/sys/fs/binfmt_misc/*; do
        case "$entry" in */register | */status) continue ;; esac
        [ -r "$entry" ] || continue
        grep -qx enabled "$entry" 2>/dev/null || continue
        # ELF, 32-bit, little-endian ... e_machine 3 (i386).
        if grep -q '^magic 7f454c460101.*0300$' "$entry" 2>/dev/null; then
            echo "32-bit x86 programs are handed to an emulator here ($(sed -n 's/^interpreter //p' "$entry"), binfmt_misc entry $(basename "$entry"))"
            exit 1
        fi
    done
fi

if [ ! -x "$loader" ]; then
    echo "Wine's 32-bit loader $loader is missing (package wine32:i386)"
    exit 1
fi
if ! "$loader" --version >/dev/null 2>&1; then
    echo "this kernel does not run 32-bit x86 programs ($loader --version fails: $("$loader" --version 2>&1 | head -n 1))"
    exit 1
fi
exit 0
