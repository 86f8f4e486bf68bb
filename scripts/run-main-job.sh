#!/bin/sh
# The main job: resizes the built-in 1920x1080 test picture to 1280x720
# through sincscale with every processing path this processor can run,
# writes out/<path>.png and prints the median time per frame, with all cores
# and with one worker thread. Expects the native build in build/ (make run
# builds it first; SINCSCALE_BUILD_DIR names another build).
set -eu
cd "$(dirname "$0")/.."
build=${SINCSCALE_BUILD_DIR:-build}
host=$build/bin/filterhost
plugin=$build/bin/sincscale.so
for f in "$host" "$plugin"; do
    [ -x "$f" ] || [ -f "$f" ] || { echo "run-main-job: $f is missing: build the native preset first" >&2; exit 1; }
done
mkdir -p out
cores=$(nproc)
frames=10

# Runs one configuration; prints the median ms per frame, or nothing when the
# path is not available here (filterhost exits with 3).
median_ms() { # path threads output
    log=out/.filterhost.log
    status=0
    "$host" "$plugin" --size 1280x720 --path "$1" --threads "$2" --frames $frames --ini out/sincscale.ini \
        --output "$3" 2>"$log" || status=$?
    if [ "$status" -eq 3 ]; then
        rm -f "$log"
        return 0
    fi
    if [ "$status" -ne 0 ]; then
        echo "run-main-job: $1 with $2 threads failed:" >&2
        cat "$log" >&2
        exit 1
    fi
    sed -n 's/^filterhost: [0-9]* frames, median \([0-9.]*\) ms per frame$/\1/p' "$log"
    rm -f "$log"
}

printf '%-12s %16s %16s   %s\n' "path" "ms ($cores threads)" "ms (1 thread)" "output"
# Every path filterhost knows, in the list's order.
for path in $("$host" --list-paths | cut -f1); do
    all=$(median_ms "$path" "$cores" "out/$path.png")
    if [ -z "$all" ]; then
        printf '%-12s %16s\n' "$path" "skipped: this processor lacks it"
        continue
    fi
    one=$(median_ms "$path" 1 out/.one-thread.png)
    rm -f out/.one-thread.png
    printf '%-12s %16s %16s   %s\n' "$path" "$all" "$one" "out/$path.png"
done
echo "(median of $frames frames each, 1920x1080 -> 1280x720, built-in test picture)"
