#!/bin/sh
# Prints a hash of every output frame of the built-in picture through every
# processing path, several size pairs and thread counts (0: no
# exec_multi_thread_func), one line each, so that two builds can be compared
# for bit-identical output with diff:
#   scripts/frame-hashes.sh [BUILD_DIR] > now.txt
# BUILD_DIR defaults to build/ of this checkout. Exits non-zero, with a line
# on stderr, when the build is missing or any run failed.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
host=$build/bin/filterhost
plugin=$build/bin/sincscale.so
die() {
    echo "frame-hashes: $*" >&2
    exit 1
}
# A missing or broken build must not print an empty list: two of them would
# compare as identical.
[ -x "$host" ] || die "no filterhost at $host (build the native preset first, or name a build folder)"
[ -f "$plugin" ] || die "no sincscale plug-in at $plugin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$host" --list-paths >"$work/paths.txt" || die "$host --list-paths failed"
paths=$(awk '$NF == "yes" { print $1 }' "$work/paths.txt")
[ -n "$paths" ] || die "$host --list-paths names no path this processor runs"
failed=0
for path in $paths; do
    for sizes in 1920x1080:1280x720 1280x720:1920x1080 720x480:640x480 640x480:1920x1080 853x479:321x250 37x29:1000x7 \
        3840x2160:1920x864 1920x1080:3840x2160; do
        input=${sizes%%:*}
        target=${sizes##*:}
        for threads in 0 1 2 3 7 8 64; do
            "$host" "$plugin" --path "$path" --input-size "$input" --size "$target" --threads "$threads" \
                --output "$work/out.yc" >/dev/null 2>&1 || {
                echo "$path $input $target $threads FAILED"
                failed=$((failed + 1))
                continue
            }
            echo "$path $input $target $threads $(sha256sum "$work/out.yc" | cut -c1-16)"
        done
    done
done
[ "$failed" -eq 0 ] || die "$failed runs failed (marked FAILED above)"
