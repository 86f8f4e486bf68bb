#!/bin/sh
# Prints the folder of the Windows build that Wine runs on this machine: dist/
# (the 32-bit deliverables) where the kernel runs 32-bit programs, else
# build-win64/dist/ (the 64-bit test build: the same sources, so the same
# window and drops). Exit 1 when neither is built.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
if [ -f "$repo/dist/filterhost.exe" ] && sh "$repo/tests/wine/native-i386.sh" >/dev/null; then
    echo "$repo/dist"
elif [ -f "$repo/build-win64/dist/filterhost.exe" ]; then
    echo "$repo/build-win64/dist"
else
    echo "windows-dist: no Windows build that runs here (make build-windows64)" >&2
    exit 1
fi
