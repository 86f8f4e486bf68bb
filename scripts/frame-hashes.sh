#!/bin/sh
# Prints a hash of every output frame of the built-in picture through every
# processing path, several size pairs and thread counts (0: no
# exec_multi_thread_func), one line each, so that two builds can be compared
# for bit-identical output with diff:
#   scripts/frame-hashes.sh [BUILD_DIR] > now.txt
# BUILD_DIR defaults to build/ of this checkout.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
host=$build/bin/filterhost
plugin=$build/bin/sincscale.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
paths=$("$host" "$plugin" --list-paths | awk '$NF == "yes" { print $1 }')
for path in $paths; do
    for sizes in 1920x1080:1280x720 1280x720:1920x1080 720x480:640x480 640x480:1920x1080 853x479:321x250 37x29:1000x7 \
        3840x2160:1920x864 1920x1080:3840x2160; do
        input=${sizes%%:*}
        target=${sizes##*:}
        for threads in 0 1 2 3 7 8 64; do
            "$host" "$plugin" --path "$path" --input-size "$input" --size "$target" --threads "$threads" \
                --output "$work/out.yc" >/dev/null 2>&1 || { echo "$path $input $target $threads FAILED"; continue; }
            echo "$path $input $target $threads $(sha256sum "$work/out.yc" | cut -c1-16)"
        done
    done
done
