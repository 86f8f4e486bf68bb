#!/bin/sh
# Prints the machine type of a Windows program or DLL from its PE header:
# i386, x86_64, or the field in hex for anything else. Exit 1 when the file
# is not a PE image.
#   pe-machine.sh FILE
set -eu
f=$1
[ -f "$f" ] || exit 1
# Little-endian fields: "MZ" at 0, the PE header's offset at 0x3c, then
# "PE\0\0" and the 16-bit machine field.
word() { od -An -t u"$2" -j "$1" -N "$2" "$f" 2>/dev/null | tr -d ' '; }
[ "$(od -An -c -N 2 "$f" | tr -d ' ')" = MZ ] || exit 1
pe=$(word 60 4)
[ -n "$pe" ] || exit 1
[ "$(od -An -t x1 -j "$pe" -N 4 "$f" | tr -d ' ')" = 50450000 ] || exit 1
case "$(word $((pe + 4)) 2)" in
332) echo i386 ;;
34404) echo x86_64 ;;
*) printf '%x\n' "$(word $((pe + 4)) 2)" ;;
esac
